#pragma once

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>

#include "DaemonConnector.h"
#include "IPCLink.h"
#include "RunReport.h"
#include "RunSink.h"
#include "error.pb.h"
#include "threat.pb.h"

class ConfigdIPCLink;
class FcIPCLink;
class ScanProgressLog;
class SignalWatcher;

// Runs one scheduled scan: connects to the configuration daemon, learns the configuration and the
// file-check daemon's socket, connects there and hands over the scheduled task. However it ends,
// the run ends in finish(), which writes its one closing line and emits finished().
class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    // How long a stopped run waits for the daemon to take up and confirm the interruption.
    static constexpr int kInterruptWaitMs = 2000;
    // How long the scan request waits for the daemon's answer, as every request that waits does.
    static constexpr int kScanAnswerWaitMs = IPCLink::kWaitMs;
    // How long a daemon that has named the task may send nothing at all before the run takes it
    // for stuck: while the task runs it reports progress several times a second.
    static constexpr int kSilenceMs = 10 * 60 * 1000;
    static constexpr char kDefaultConfigdSocket[] = "/var/run/.norvo.public";

    explicit ConnectionManager(QObject* parent = nullptr);
    ~ConnectionManager() override;

    bool initialize();
    bool connectToConfigd();
    bool connectToFileCheck(const QString& socketPath);

    // Stop signals end the run, also while the start-up blocks in a wait.
    void watchStopSignals(SignalWatcher* watcher);
    // Tests shorten every start-up wait; the program keeps IPCLink::kWaitMs.
    void setWaitMs(int ms);
    // The bounds of the waits once the scan is requested.
    struct ScanBounds
    {
        int answerMs = kScanAnswerWaitMs;
        int silenceMs = kSilenceMs;
        int interruptMs = kInterruptWaitMs;
    };
    // Tests shorten them; the program keeps the defaults.
    void setScanBounds(const ScanBounds& bounds) { m_scanBounds = bounds; }
    // How long the start-up waits for daemons that are not listening yet, as after a boot; the
    // bound counts from the start of the run. 0: not at all.
    void setDaemonWait(qint64 ms) { m_connector.setDaemonWait(ms); }
    // Where the report goes when the run ends, in the order added, before the closing line.
    void addSink(RunSink* sink) { m_sinks.append(sink); }
    // The update before the scan, as it ended; the report carries it.
    void setUpdate(const UpdateRecord& update) { m_report.update = update; }
    // Tests name a socket of their own; the program keeps kDefaultConfigdSocket.
    void setDefaultConfigdSocket(const QString& path) { m_defaultConfigdSocket = path; }
    bool hasEnded() const { return m_state == State::Ended; }
    // How the run ended; complete once it has.
    const RunReport& report() const { return m_report; }

signals:
    void finished();

public slots:
    bool initializeFcLink();
    void error(QLocalSocket::LocalSocketError socketError);
    bool scan();
    // Ends the run on a stop signal, interrupting its scan first when the daemon has one.
    void stop(int signo);

private:
    // How far the run has come and how it is ending; each slot reads as "in this state, this
    // event does that".
    enum class State {
        ConnectingToConfigd,   // up to the file-check daemon's socket path
        ConnectingToFileCheck, // connecting to the file-check daemon; the scan is not asked for yet
        // The scan request is out: awaiting the task's name within answerMs, then its end, with
        // at most silenceMs between two words of the daemon.
        ScanRequested,
        FollowingWithoutConfigd, // as ScanRequested, with the configuration daemon gone
        Interrupting,            // asking the daemon to interrupt the task, within interruptMs
        Ended,                   // finish() has run: no event changes anything any more
    };
    // Why the run is interrupting its task rather than following it to its end.
    struct Interruption
    {
        enum class Cause { Stop, Refusal, SilentDaemon };
        Cause cause;
        int signo = 0;                     // of a stop
        nv::ErrorCode refusal = nv::EC_OK; // of a refusal that named a task anyway
    };

    using Outcome = RunReport::Outcome;

    // The only way out: the first call completes the report, hands it to the sinks, writes the
    // closing line and ends the run; later calls change nothing.
    void finish(Outcome outcome, const QString& closingLine);
    // The start-up reports its own failures, after the line of any step that failed. A wait that
    // a stop signal cut short has ended the run with the stop's line instead.
    bool startUpFailed(const QString& closingLine);
    // True when `socket` reached a trusted daemon at `path`; a peer that is nobody to talk to
    // ends the run.
    bool connectDaemon(QLocalSocket& socket, const QString& path, const QString& daemon);
    // Delivers pending stop signals; true when they have ended the run.
    bool stopped();

    // A connection that could not be made: the configuration socket's cause goes where its other
    // errors go, the file-check socket's is warned of as the link warns of its errors.
    void onConnectFailed(QLocalSocket* socket, QLocalSocket::LocalSocketError cause);
    void onScanStarted(int taskId);
    void onScanFinished();
    void onScanRefused(nv::ErrorCode code);
    void onScanInterrupted(int taskId);
    void onInterruptFailed(int taskId, nv::ErrorCode code);
    void onFcConnectionLost();
    void onThreatFound(const nv::FileThreat& threat);
    void onBoundOver();
    // In ScanRequested and FollowingWithoutConfigd: whatever the daemon sends shows that it is
    // not stuck.
    void onFcHeard() { m_heard.start(); }
    // Enters Interrupting for `why`: asks the daemon to interrupt the task once it is named, and
    // bounds the wait for its answer.
    void interrupt(const Interruption& why);
    // The answer to an interruption that concerns our task.
    bool answersInterruption(int taskId) const;
    // Ends an interruption with `outcome`, e.g. "interrupted", in the line of its cause.
    void finishInterruption(const QString& outcome);

    QLocalSocket* m_configdSocket;
    QLocalSocket* m_fcSocket;
    QSharedPointer<ConfigdIPCLink> m_configdLink;
    QSharedPointer<FcIPCLink> m_fcLink;
    ScanProgressLog* m_progress;

    SignalWatcher* m_stopSignals = nullptr;
    DaemonConnector m_connector;
    RunReport m_report;
    QList<RunSink*> m_sinks;
    QString m_defaultConfigdSocket = QLatin1String(kDefaultConfigdSocket);
    State m_state = State::ConnectingToConfigd;
    // Meaningful in Interrupting.
    Interruption m_interruption{Interruption::Cause::Stop};
    ScanBounds m_scanBounds;
    // The bound of the wait that the state is in.
    QTimer m_bound;
    // Since the file-check daemon last sent anything.
    QElapsedTimer m_heard;
};
