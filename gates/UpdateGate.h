#pragma once

#include "DaemonConnector.h"
#include "RunGate.h"
#include "UpdateRecord.h"

#include <QLocalSocket>
#include <QTimer>
#include <memory>

class ConfigdIPCLink;
class SignalWatcher;
class UpdateAttempt;

// With --update-first: has the configuration daemon update the virus bases and waits, within the
// event loop and at most the bound, for that attempt's result on a short connection of its own.
// It always passes once the update has ended, failed or run out of time: old bases are no reason
// to skip a scan. The daemon may go on with an update that outlasts the bound.
class UpdateGate : public RunGate
{
    Q_OBJECT

public:
    // `daemonWaitMs` as for the run's own connections; `stopSignals` cut a connection wait short.
    UpdateGate(qint64 boundMs, qint64 daemonWaitMs, SignalWatcher* stopSignals,
               QString defaultSocket);
    ~UpdateGate() override;

    void start() override;
    void cancel() override;

signals:
    // Just before passed(): how the update ended, for the run's report.
    void ended(const UpdateRecord& record);

private:
    enum class State { Idle, Connecting, Waiting, Done };

    void connectAndAsk();
    void onSocketError(QLocalSocket::LocalSocketError error);
    void onBoundReached();
    // A result nobody sent, with why.
    void endWithoutResult(const QString& why);
    // The only way out: the line, the record, then passed().
    void end(const UpdateRecord& record, const QString& line);
    void closeConnection();

    qint64 m_boundMs;
    SignalWatcher* m_stopSignals;
    QString m_defaultSocket;
    State m_state = State::Idle;
    DaemonConnector m_connector;
    QLocalSocket m_socket;
    std::unique_ptr<ConfigdIPCLink> m_link;
    UpdateAttempt* m_attempt; // owned by the link
    QTimer m_bound;
};
