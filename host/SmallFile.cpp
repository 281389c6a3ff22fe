/*
 * Opens a path without blocking and without passing the descriptor across exec, optionally
 * refusing a final symbolic link, then reads it whole only when fstat shows a regular file within
 * maxBytes. read() reports the outcome in a Content: openError keeps only the open's errno,
 * problem gives a short reason, and bytes is set only after a full read.
 */
#include "SmallFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads to the end, or to one byte past `maxBytes`, which tells a file that grew past the bound
// while it was read; false on a read error or past the bound.
bool readAtMost(int fd, qint64 maxBytes, QByteArray* content)
{
    char buffer[65536];
    // Stopping at maxBytes + 1 bytes tells growth apart: with maxBytes 10, a 10-byte file loops
    // once more and sees end of file, while an 11th byte ends the loop and returns false.
    while (content->size() <= maxBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
        // An interrupted read appends nothing and is retried.
        content->append(buffer, std::max<ssize_t>(got, 0));
    }
    return false;
}

} // namespace

SmallFile::Content SmallFile::read(const QString& path, qint64 maxBytes, Links links)
{
    Content content;
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        content.openError = errno;
        content.problem = links == Links::Refuse && errno == ELOOP
                              ? QStringLiteral("a symbolic link")
                              : errnoText(errno);
        return content;
    }
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    struct stat status;
    QByteArray bytes;
    if (::fstat(fd, &status) != 0) {
        content.problem = errnoText(errno);
    } else if (!S_ISREG(status.st_mode)) {
        content.problem = QStringLiteral("not a regular file");
    } else if (status.st_size > maxBytes) {
        content.problem = tooLarge;
    } else if (!readAtMost(fd, maxBytes, &bytes)) {
        content.problem = bytes.size() > maxBytes ? tooLarge : errnoText(errno);
    } else {
        content.bytes = bytes;
    }
    ::close(fd);
    return content;
}
