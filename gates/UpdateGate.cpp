#include "UpdateGate.h"

#include "ConfigdIPCLink.h"
#include "ConfigdSocketPath.h"
#include "Duration.h"
#include "GatesLogging.h"
#include "SignalWatcher.h"
#include "UpdateAttempt.h"

#include <QDebug>

namespace {
const QString kScanStartsNow = QStringLiteral("the scan starts now with the bases as they are");
} // namespace

UpdateGate::UpdateGate(qint64 boundMs, qint64 daemonWaitMs, SignalWatcher* stopSignals,
                       QString defaultSocket)
    : m_boundMs(boundMs), m_stopSignals(stopSignals), m_defaultSocket(std::move(defaultSocket)),
      m_connector([this] {
          if (m_stopSignals) {
              m_stopSignals->deliverPending();
          }
          return m_state == State::Done;
      }),
      m_link(std::make_unique<ConfigdIPCLink>(&m_socket, nullptr)),
      m_attempt(new UpdateAttempt(
          [this](const UpdateRecord& record, const QString& line) { end(record, line); }))
{
    // Counted from the start of the run, as the run's own connections count it.
    m_connector.setDaemonWait(daemonWaitMs);
    if (m_stopSignals) {
        m_connector.setWakeDescriptor(m_stopSignals->descriptor());
    }
    m_link->setDelegate(m_attempt);
    connect(&m_socket, &QLocalSocket::errorOccurred, this, &UpdateGate::onSocketError);
    m_bound.setSingleShot(true);
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_bound, &QTimer::timeout, this, &UpdateGate::onBoundReached);
}

UpdateGate::~UpdateGate()
{
    closeConnection();
}

void UpdateGate::start()
{
    if (m_state != State::Idle) {
        return;
    }
    m_state = State::Connecting;
    qCInfo(lcGates, "Updating the virus bases before the scan, waiting at most %s",
           qPrintable(Duration::text(m_boundMs)));
    // Connecting may wait for a daemon that is not up yet: that wait belongs in the event loop,
    // where a stop ends the run.
    QMetaObject::invokeMethod(this, &UpdateGate::connectAndAsk, Qt::QueuedConnection);
}

void UpdateGate::cancel()
{
    m_state = State::Done;
    m_bound.stop();
    closeConnection();
}

void UpdateGate::connectAndAsk()
{
    if (m_state != State::Connecting) {
        return;
    }
    const std::optional<QString> path = configdSocketPath(m_defaultSocket);
    if (!path) {
        endWithoutResult(QStringLiteral("no ConfigD socket to ask"));
        return;
    }
    const DaemonConnector::Result connected =
        m_connector.connect(m_socket, *path, QStringLiteral("ConfigD"));
    if (m_state != State::Connecting) {
        return;
    }
    if (connected != DaemonConnector::Result::Connected) {
        endWithoutResult(QStringLiteral("no connection to ConfigD"));
        return;
    }
    m_state = State::Waiting;
    m_bound.start(int(std::min(m_boundMs, Duration::kMaxMs)));
    // Subscribed first, so that no word of the attempt comes before the run listens.
    m_link->subscribeToUpdate();
    m_link->startUpdate();
}

void UpdateGate::onSocketError(QLocalSocket::LocalSocketError error)
{
    // A wait that ran out is no lost connection.
    if (m_state != State::Waiting || error == QLocalSocket::SocketTimeoutError) {
        return;
    }
    endWithoutResult(QStringLiteral("ConfigD closed the connection before the result"));
}

void UpdateGate::onBoundReached()
{
    endWithoutResult(
        QStringLiteral("no result within %1 (the update may still finish in the suite)")
            .arg(Duration::text(m_boundMs)));
}

void UpdateGate::endWithoutResult(const QString& why)
{
    end(m_attempt->withoutResult(),
        QStringLiteral("Virus base update: %1; %2").arg(why, kScanStartsNow));
}

void UpdateGate::end(const UpdateRecord& record, const QString& line)
{
    if (m_state == State::Done) {
        return;
    }
    m_state = State::Done;
    m_bound.stop();
    // From within the link's dispatch: the link reads no further once the socket is closed.
    closeConnection();
    if (record.outcome == UpdateRecord::Outcome::Updated) {
        qCInfo(lcGates).noquote() << line;
    } else {
        qCWarning(lcGates).noquote() << line;
    }
    emit ended(record);
    emit passed();
}

void UpdateGate::closeConnection()
{
    // What the socket reports while it closes is no news to this gate.
    m_socket.disconnect(this);
    m_socket.abort();
}
