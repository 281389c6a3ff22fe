/*
 * Connects a local socket to a daemon and tells the caller whether it got a trusted peer. One
 * attempt comes first; if nothing listens yet and the daemon wait has time left, further attempts
 * follow after pauses that double up to a cap. Each connect wait is cut into short slices so the
 * stop callback is asked between them, and each pause blocks in poll() on the wake descriptor. The
 * socket's signals are blocked during attempts, a failure is reported once afterwards unless the
 * run was stopped, and a peer that PeerGuard refuses is aborted.
 */
#include "DaemonConnector.h"

#include "EscapedName.h"
#include "IPCLink.h"
#include "IpcLogging.h"

#include <QDebug>
#include <QLocalSocket>
#include <QSignalBlocker>
#include <cerrno>
#include <poll.h>

namespace {

// How often a connection attempt looks for a stop signal: connecting has no wait to wake.
constexpr qint64 kStopCheckMs = 100;

// Only these two errors mean the daemon may still be starting; any other error ends the retries at
// once.
bool notListening(QLocalSocket::LocalSocketError error)
{
    return error == QLocalSocket::ServerNotFoundError ||
           error == QLocalSocket::ConnectionRefusedError;
}

// What the socket said, in words.
QString said(const QLocalSocket& socket)
{
    // Errors without wording of their own fall through to Qt's errorString().
    switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
        return QStringLiteral("no such socket");
    case QLocalSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused, nothing listens there");
    case QLocalSocket::SocketAccessError:
        return QStringLiteral("permission denied");
    case QLocalSocket::PeerClosedError:
        return QStringLiteral("closed by the other end");
    case QLocalSocket::SocketTimeoutError:
    case QLocalSocket::SocketResourceError:
    case QLocalSocket::DatagramTooLargeError:
    case QLocalSocket::ConnectionError:
    case QLocalSocket::UnsupportedSocketOperationError:
    case QLocalSocket::OperationError:
    case QLocalSocket::UnknownSocketError:
        break;
    }
    return socket.errorString();
}

} // namespace

DaemonConnector::DaemonConnector(std::function<bool()> stopped, PeerGuard peers)
    : m_stopped(std::move(stopped)), m_peers(std::move(peers)), m_waitMs(IPCLink::kWaitMs)
{
}

DaemonConnector::Result DaemonConnector::connect(QLocalSocket& socket, const QString& path,
                                                 const QString& daemon)
{
    bool connected = false;
    {
        // A refused attempt is no error on a connection: the socket's receivers do not hear of
        // it, and failed() tells the caller once, when the attempts are over.
        const QSignalBlocker quiet(socket);
        connected = connectWhenListening(socket, path, daemon);
    }
    if (!connected) {
        // After a stop nothing is reported, as failed() promises.
        if (!m_stopped()) {
            reportFailure(socket, path, daemon);
        }
        return Result::NotConnected;
    }
    if (!m_peers.admit(socket, path)) {
        // Closed before a single byte went out: the impostor learns nothing of the run.
        socket.abort();
        return Result::Untrusted;
    }
    return Result::Connected;
}

bool DaemonConnector::connectWhenListening(QLocalSocket& socket, const QString& path,
                                           const QString& daemon)
{
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (waitForConnected(socket)) {
        return true;
    }
    // m_daemonWait starts expired, so without setDaemonWait() a single attempt is all there is.
    if (m_stopped() || path.isEmpty() || !notListening(socket.error()) ||
        m_daemonWait.hasExpired()) {
        return false;
    }
    // Rounded up to whole seconds: 1500 ms remaining gives (1500 + 999) / 1000 = 2 s.
    const qint64 bound = (m_daemonWait.remainingTime() + 999) / 1000;
    qCInfo(lcIpc).noquote() << QStringLiteral(
                                   "%1 is not listening at \"%2\" yet, the run waits up to "
                                   "%3 s for it")
                                   .arg(daemon, escapedName(path), QString::number(bound));
    bool connected = false;
    // Pauses run 1000, 2000, 4000, 8000, 16000, then 30000 ms each, and each is cut to the daemon
    // wait that remains.
    for (int pauseMs = kFirstRetryPauseMs; !connected && !m_daemonWait.hasExpired();
         pauseMs = qMin(pauseMs * 2, kMaxRetryPauseMs)) {
        if (!pause(int(qMin(qint64(pauseMs), m_daemonWait.remainingTime())))) {
            break;
        }
        socket.connectToServer(path, QIODevice::ReadWrite);
        connected = waitForConnected(socket);
        // An error other than "nobody listens", such as permission denied, would not go away by
        // waiting.
        if (!connected && !notListening(socket.error())) {
            break;
        }
    }
    if (m_stopped()) {
        return false;
    }
    qCInfo(lcIpc).noquote()
        << (connected ? QStringLiteral("%1 is listening now, the run goes on").arg(daemon)
                      : QStringLiteral("%1 did not appear within %2 s").arg(daemon).arg(bound));
    return connected;
}

void DaemonConnector::reportFailure(QLocalSocket& socket, const QString& path,
                                    const QString& daemon)
{
    // Still connecting means waitForConnected() ran out of time; an unconnected socket holds the
    // error of a refused attempt.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        // Still trying when the wait ran out: the socket has nothing to say.
        socket.abort();
        qCWarning(lcIpc).noquote()
            << QStringLiteral("Cannot connect to %1 at \"%2\": no connection "
                              "within %3 ms")
                   .arg(daemon, escapedName(path))
                   .arg(m_waitMs);
        return;
    }
    emit failed(&socket, socket.error());
    qCWarning(lcIpc).noquote() << QStringLiteral("Cannot connect to %1 at \"%2\": %3")
                                      .arg(daemon, escapedName(path), said(socket));
}

bool DaemonConnector::pause(int ms)
{
    // Without a wake descriptor it is -1, which poll() passes over: a plain pause.
    pollfd wake{m_wakeFd, POLLIN, 0};
    const QDeadlineTimer deadline(ms);
    int ready = 0;
    do {
        // EINTR restarts poll() with the remaining time; whether poll() saw the wake descriptor
        // does not matter, since only m_stopped() decides the result.
        ready = ::poll(&wake, 1, int(deadline.remainingTime()));
    } while (ready < 0 && errno == EINTR);
    return !m_stopped();
}

bool DaemonConnector::waitForConnected(QLocalSocket& socket)
{
    const QDeadlineTimer deadline(m_waitMs);
    for (;;) {
        // Unconnected means the attempt failed, and socket.error() says why.
        if (m_stopped() || socket.state() == QLocalSocket::UnconnectedState) {
            return false;
        }
        if (socket.state() == QLocalSocket::ConnectedState) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        // Slices of at most kStopCheckMs: a 5000 ms wait makes up to 50 slices, each followed by a
        // call to m_stopped().
        socket.waitForConnected(int(qMin(deadline.remainingTime(), kStopCheckMs)));
    }
}
