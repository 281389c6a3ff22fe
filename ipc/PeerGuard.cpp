/*
 * Decides whether the peer of a local socket may be served. The credentials come from the source
 * given at construction, and only root or the uid given at construction is admitted. Each refusal
 * is logged with the escaped socket path. refusedLine() gives the user-facing text for a scheduled
 * scan that was refused.
 */
#include "PeerGuard.h"

#include "EscapedName.h"
#include "IpcLogging.h"

#include <QLocalSocket>
#include <utility>

namespace {
constexpr uid_t kRootUid = 0;
}

PeerGuard::PeerGuard(Source source, uid_t ownUid) : m_source(std::move(source)), m_ownUid(ownUid) {}

bool PeerGuard::admit(const QLocalSocket& socket, const QString& path) const
{
    const std::optional<PeerCredentials> peer = m_source(socket);
    if (!peer) {
        qCWarning(lcIpc, "Refusing the peer at \"%s\": its credentials cannot be read",
                  qUtf8Printable(escapedName(path)));
        return false;
    }
    // Credentials that were read are still refused under any other uid. The pid is only logged.
    if (peer->uid != kRootUid && peer->uid != m_ownUid) {
        qCWarning(lcIpc,
                  "Refusing the peer at \"%s\": uid %u, pid %d is neither root nor this user",
                  qUtf8Printable(escapedName(path)), unsigned(peer->uid), int(peer->pid));
        return false;
    }
    return true;
}

QString PeerGuard::refusedLine(const QString& path)
{
    return QStringLiteral("Scheduled scan not started: the peer at \"%1\" is not a trusted daemon")
        .arg(escapedName(path));
}
