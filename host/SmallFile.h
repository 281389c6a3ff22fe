#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A small file that this program writes, read whole as whatever may sit at its path by now:
// opened without waiting for a writer at a FIFO, and read only when it is a regular file within
// a size bound, so that neither a FIFO nor a link to /dev/zero holds or floods the reader.
class SmallFile
{
public:
    enum class Links {
        Follow, // a user's configuration may well be a link to the file itself
        Refuse, // "a symbolic link" is the problem
    };

    struct Content
    {
        // The whole file; none when it could not be read, as `problem` says in a few words.
        std::optional<QByteArray> bytes;
        QString problem;
        // Why the path did not open, such as ENOENT when nothing is there; 0 once it did.
        int openError = 0;
    };

    static Content read(const QString& path, qint64 maxBytes, Links links);
};
