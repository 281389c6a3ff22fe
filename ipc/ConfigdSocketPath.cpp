#include "ConfigdSocketPath.h"

#include "IpcLogging.h"

#include <QDebug>
#include <QFile>

std::optional<QString> configdSocketPath(const QString& fallback)
{
    const QByteArray fromEnvironment = qgetenv("NRV_PUBLIC_SOCKET");
    if (fromEnvironment.isEmpty()) {
        return fallback;
    }
    // A socket is named to Qt as text: bytes that do not decode would name another file, and
    // whatever listened there would not be the daemon that the variable names.
    const QString path = QFile::decodeName(fromEnvironment);
    if (QFile::encodeName(path) != fromEnvironment) {
        qCWarning(lcIpc) << "NRV_PUBLIC_SOCKET is not a valid file name:" << fromEnvironment;
        return std::nullopt;
    }
    return path;
}
