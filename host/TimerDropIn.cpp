#include "TimerDropIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kHeader[] =
    "# Written by norvo-scheduled-scan --sync-timer from the schedule in the front-end's\n"
    "# settings, each time they change: changes made here are overwritten. Set the days and\n"
    "# time in the front-end or with norvo-scheduled-scan --set-schedule.\n"
    "[Timer]\n"
    "OnCalendar=\n";
// A timer needs a time to load at all; one long past never comes.
const char kNever[] = "# The schedule is off: a day long past, so that the timer never elapses.\n"
                      "OnCalendar=2000-01-01 00:00:00 UTC\n";

// The file holds a few lines; anything larger is not one that this program wrote.
constexpr qint64 kMaxBytes = 64 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString TimerDropIn::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user/norvo-scheduled-scan.timer.d/override.conf");
}

QByteArray TimerDropIn::text(const QString& calendarEvent)
{
    QByteArray text(kHeader);
    if (calendarEvent.isEmpty()) {
        return text + kNever;
    }
    return text + "OnCalendar=" + calendarEvent.toUtf8() + '\n';
}

TimerDropIn::Result TimerDropIn::write(const QByteArray& text, QString* error) const
{
    const std::optional<QByteArray> current = read(error);
    if (!current) {
        return Result::Failed;
    }
    if (*current == text) {
        return Result::Unchanged;
    }
    if (!QDir().mkpath(QFileInfo(m_path).path())) {
        *error = QStringLiteral("cannot make the folder \"%1\"").arg(QFileInfo(m_path).path());
        return Result::Failed;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = QStringLiteral("cannot write \"%1\": %2").arg(m_path, file.errorString());
        return Result::Failed;
    }
    return Result::Written;
}

std::optional<QByteArray> TimerDropIn::read(QString* error) const
{
    // Opened without waiting for a writer at a FIFO, and read only when it is a file of a size
    // that this program writes. A link is followed: the user's configuration may well be one,
    // and the file it names is then the one rewritten.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // No file, or no folder for one: the write says what stands in the way of the folder.
        if (errno == ENOENT || errno == ENOTDIR) {
            return QByteArray();
        }
        *error = QStringLiteral("cannot read \"%1\": %2").arg(m_path, errnoText(errno));
        return std::nullopt;
    }
    QString problem;
    QByteArray content;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        problem = errnoText(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = QStringLiteral("not a regular file");
    } else {
        // One byte past the bound tells a file that grew since fstat().
        content.resize(kMaxBytes + 1);
        qsizetype size = 0;
        ssize_t got = 0;
        while (size < content.size() &&
               (got = ::read(fd, content.data() + size, size_t(content.size() - size))) != 0) {
            if (got < 0 && errno != EINTR) {
                problem = errnoText(errno);
                break;
            }
            size += std::max<ssize_t>(got, 0);
        }
        content.truncate(size);
        if (size > kMaxBytes) {
            problem = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
        }
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("cannot read \"%1\": %2").arg(m_path, problem);
        return std::nullopt;
    }
    return content;
}
