#include "ResultFile.h"

#include "ErrorText.h"
#include "EscapedName.h"
#include "ReportLogging.h"
#include "RunJournal.h"
#include "SmallFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kFolder[] = "norvo";
constexpr char kFileName[] = "scheduled-scan.json";
// Where the new content is written before it replaces the file: beside it, so that the rename
// that replaces it stays within one file system.
constexpr char kNewFileName[] = ".scheduled-scan.json.new";
// The file names what was found where: for the user's eyes only.
constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

QJsonValue timeValue(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODate)) : QJsonValue();
}

QJsonObject threatJson(const RunReport::Threat& threat)
{
    const QString file = QFile::decodeName(threat.file);
    QJsonObject json{{"file", file},
                     {"names", QJsonArray::fromStringList(threat.names)},
                     {"action", threat.action},
                     {"result", threat.result}};
    // Text cannot hold every name a file system can: the bytes themselves, where it does not.
    if (QFile::encodeName(file) != threat.file) {
        json.insert("fileBase64", QString::fromLatin1(threat.file.toBase64()));
    }
    if (threat.fileCut) {
        json.insert("fileCut", true);
    }
    if (threat.namesOmitted > 0) {
        json.insert("namesOmitted", threat.namesOmitted);
    }
    return json;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The path as a log line names it.
QString shown(const QString& path)
{
    return escapedName(QFile::encodeName(path));
}

// A descriptor that is closed on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes it now, as a write needs, for the error that close() may report.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const QByteArray& content)
{
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t written =
            ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            errno = written == 0 ? EIO : errno;
            return false;
        }
        done += written;
    }
    return true;
}

// A count beyond what a JSON number keeps exactly in a signed 64-bit reader is written as its
// digits all the same: nothing is rounded. `depth` is the member's: 1 at the top level, 2 in an
// object there.
void writeExactCount(QByteArray* json, const char* key, quint64 value, int depth = 1)
{
    if (value <= quint64(std::numeric_limits<qint64>::max())) {
        return;
    }
    // The members of one depth are the only lines with its indentation: a string cannot hold a
    // newline.
    const QByteArray member = "\n" + QByteArray(4 * depth, ' ') + '"' + key + "\": ";
    const QByteArray placeholder = member + '0';
    const qsizetype at = json->indexOf(placeholder);
    if (at >= 0) {
        json->replace(at, placeholder.size(), member + QByteArray::number(value));
    }
}

qint64 jsonCount(quint64 value)
{
    return value <= quint64(std::numeric_limits<qint64>::max()) ? qint64(value) : 0;
}

QJsonObject updateJson(const UpdateRecord& update)
{
    QJsonValue status;
    if (update.code) {
        status = QJsonObject{
            {"code", *update.code},
            {"name", QString::fromStdString(nv::ErrorCode_Name(nv::ErrorCode(*update.code)))},
            {"text", errorText(nv::ErrorCode(*update.code))}};
    }
    return {{"outcome", UpdateRecord::outcomeName(update.outcome)},
            {"attemptId", update.attemptId ? QJsonValue(qint64(*update.attemptId)) : QJsonValue()},
            {"status", status},
            {"updatedFiles", update.updatedFiles},
            {"removedFiles", update.removedFiles},
            {"upToDateFiles", update.upToDateFiles},
            {"lastSuccessTime", update.lastSuccessTime
                                    ? QJsonValue(jsonCount(*update.lastSuccessTime))
                                    : QJsonValue()}};
}
} // namespace

QString ResultFile::defaultPath()
{
    // A relative XDG base directory is invalid and ignored, as every XDG reader does.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isRelativePath(base)) {
        base = QDir::homePath() + QLatin1String("/.local/state");
    }
    return QDir(base).filePath(QLatin1String(kFolder) + QLatin1Char('/') +
                               QLatin1String(kFileName));
}

ResultFile::ResultFile(const QString& path) : m_path(path) {}

bool ResultFile::write(const RunReport& report) const
{
    const Descriptor folder(openFolder());
    if (folder.get() < 0) {
        return false;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    struct stat status;
    if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        qCWarning(lcReport, "Cannot write the result file %s: it is a symbolic link, left as it is",
                  qPrintable(shown(m_path)));
        return false;
    }
    const std::optional<QJsonObject> previous = load(true);
    QDateTime lastCompleted = report.ended;
    if (report.outcome != RunReport::Outcome::Finished) {
        lastCompleted =
            previous
                ? QDateTime::fromString(previous->value("lastCompleted").toString(), Qt::ISODate)
                : QDateTime();
    }
    QJsonObject json = toJson(report, lastCompleted);
    if (report.update) {
        json.insert("update", updateJson(*report.update));
    }
    QByteArray content = QJsonDocument(json).toJson();
    writeExactCount(&content, "filesScanned", report.filesScanned);
    writeExactCount(&content, "filesToScan", report.filesToScan);
    if (report.update && report.update->lastSuccessTime) {
        writeExactCount(&content, "lastSuccessTime", *report.update->lastSuccessTime, 2);
    }
    const int error = replace(folder.get(), name, content);
    if (error != 0) {
        qCWarning(lcReport, "Cannot write the result file %s: %s", qPrintable(shown(m_path)),
                  qPrintable(errnoText(error)));
    }
    return error == 0;
}

void ResultFile::deliver(const RunReport& report)
{
    write(report);
    RunJournal::threatsNotLogged(report, m_path);
}

std::optional<ResultFile::Previous> ResultFile::read() const
{
    const std::optional<QJsonObject> object = load(false);
    if (!object) {
        return std::nullopt;
    }
    return Previous{RunReport::outcomeFromName(object->value("outcome").toString()),
                    QDateTime::fromString(object->value("lastCompleted").toString(), Qt::ISODate)};
}

std::optional<QJsonObject> ResultFile::load(bool warn) const
{
    // Whatever sits at the path is read only when it is a file of a size that a run writes, and
    // never through a link.
    const SmallFile::Content file =
        SmallFile::read(m_path, kMaxFileBytes, SmallFile::Links::Refuse);
    if (file.openError == ENOENT) {
        return std::nullopt;
    }
    QString problem = file.problem;
    QJsonObject object;
    if (file.bytes) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*file.bytes, &error);
        if (error.error != QJsonParseError::NoError) {
            problem = error.errorString();
        } else if (!document.isObject()) {
            problem = QStringLiteral("not a JSON object");
        } else {
            object = document.object();
        }
    }
    if (problem.isEmpty()) {
        return object;
    }
    if (warn) {
        qCWarning(lcReport, "Cannot read the previous result file %s (%s), it is replaced",
                  qPrintable(shown(m_path)), qPrintable(problem));
    }
    return std::nullopt;
}

QJsonObject ResultFile::toJson(const RunReport& report, const QDateTime& lastCompleted) const
{
    QJsonArray threats;
    qsizetype threatBytes = 0;
    for (const RunReport::Threat& threat : report.threats.mid(0, RunReport::kMaxThreats)) {
        const QJsonObject json = threatJson(threat);
        threatBytes += QJsonDocument(json).toJson(QJsonDocument::Compact).size();
        if (threatBytes > kMaxThreatBytes) {
            break;
        }
        threats.append(json);
    }
    QJsonValue finalStatus;
    if (report.finalStatusCode) {
        finalStatus =
            QJsonObject{{"code", *report.finalStatusCode}, {"text", report.finalStatusText}};
    }
    // Counts are written as integers: exact, however large.
    return {{"version", kVersion},
            {"started", timeValue(report.started)},
            {"ended", timeValue(report.ended)},
            {"outcome", RunReport::outcomeName(report.outcome)},
            {"reason", report.reason},
            {"taskId", qint64(report.taskId)},
            {"finalStatus", finalStatus},
            {"filesScanned", jsonCount(report.filesScanned)},
            {"filesToScan", jsonCount(report.filesToScan)},
            {"threats", threats},
            {"threatsOmitted", jsonCount(report.threatCount() - quint64(threats.size()))},
            {"exitStatus", report.exitStatus(true)},
            {"lastCompleted", timeValue(lastCompleted)}};
}

int ResultFile::openFolder() const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat status;
    if (::lstat(encoded.constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
        qCWarning(lcReport,
                  "Cannot write the result file %s: its folder %s is a symbolic link, left as it "
                  "is",
                  qPrintable(shown(m_path)), qPrintable(shown(folder)));
        return -1;
    }
    // O_NOFOLLOW: a link put there since the check is not followed, nor chmod-ed.
    const int fd = QDir().mkpath(folder) ? ::open(encoded.constData(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                         : -1;
    if (fd < 0 || ::fchmod(fd, kFolderMode) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        qCWarning(lcReport, "Cannot write the result file %s: cannot make its folder %s",
                  qPrintable(shown(m_path)), qPrintable(shown(folder)));
        return -1;
    }
    return fd;
}

int ResultFile::replace(int folder, const QByteArray& name, const QByteArray& content)
{
    // A leftover of a run that ended while it wrote.
    ::unlinkat(folder, kNewFileName, 0);
    Descriptor file(::openat(folder, kNewFileName,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (file.get() < 0) {
        return errno;
    }
    // The whole content is on the disk before it replaces the file: a full disk or a failing
    // one leaves the previous result as it was. The mode is set before any content is written.
    const bool written = ::fchmod(file.get(), kFileMode) == 0 && writeAll(file.get(), content) &&
                         ::fsync(file.get()) == 0 && file.close() &&
                         ::renameat(folder, kNewFileName, folder, name.constData()) == 0;
    const int error = written ? 0 : errno;
    if (!written) {
        ::unlinkat(folder, kNewFileName, 0);
        return error;
    }
    // The rename itself reaches the disk with the folder's entry.
    ::fsync(folder);
    return 0;
}
