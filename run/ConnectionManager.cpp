#include "ConnectionManager.h"

#include "ConfigdIPCLink.h"
#include "ConfigdResponseHandler.h"
#include "ConfigdSocketPath.h"
#include "Duration.h"
#include "ErrorText.h"
#include "EscapedName.h"
#include "FcIPCLink.h"
#include "Inventory.h"
#include "ReportWording.h"
#include "RunJournal.h"
#include "RunLogging.h"
#include "ScanProgressLog.h"
#include "ScanTask.h"
#include "SignalWatcher.h"

#include <QDebug>
#include <optional>

namespace {

const QString kFcLost = QStringLiteral("Scheduled scan ended: connection to norvo-filecheck lost");
const QString kConfigdGone =
    QStringLiteral("ConfigD connection lost after the scan was requested: the run follows the scan "
                   "in norvo-filecheck to its end");

} // namespace

ConnectionManager::ConnectionManager(QObject* parent)
    : QObject(parent), m_configdSocket(new QLocalSocket(this)), m_fcSocket(nullptr),
      m_progress(nullptr), m_connector([this] { return stopped(); })
{
    m_report.started = QDateTime::currentDateTimeUtc();
    // Made before the link's own connection, so the run's reaction comes first.
    connect(m_configdSocket, &QLocalSocket::errorOccurred, this, &ConnectionManager::error);
    m_configdLink.reset(new ConfigdIPCLink(m_configdSocket, this));
    m_configdLink->setObjectName(QStringLiteral("Configd object"));
    m_configdLink->setDelegate(new ConfigdResponseHandler);

    m_fcSocket = new QLocalSocket(this);
    m_fcLink.reset(new FcIPCLink(m_fcSocket, this));
    m_fcLink->setObjectName(QStringLiteral("FileCheck object"));

    FcIPCLink* fc = m_fcLink.data();
    connect(fc, &FcIPCLink::scanIsStarted, this, &ConnectionManager::onScanStarted);
    connect(fc, &FcIPCLink::finished, this, &ConnectionManager::onScanFinished);
    connect(fc, &FcIPCLink::refused, this, &ConnectionManager::onScanRefused);
    connect(fc, &FcIPCLink::interruptFailed, this, &ConnectionManager::onInterruptFailed);
    connect(fc, &FcIPCLink::scanIsInterrupted, this, &ConnectionManager::onScanInterrupted);
    connect(fc, &FcIPCLink::connectionLost, this, &ConnectionManager::onFcConnectionLost);
    connect(fc, &FcIPCLink::threatFound, this, &ConnectionManager::onThreatFound);

    m_progress = new ScanProgressLog(fc, this);
    connect(fc, &FcIPCLink::newScanInfo, m_progress, &ScanProgressLog::onScanInfo);

    connect(&m_connector, &DaemonConnector::failed, this, &ConnectionManager::onConnectFailed);
    connect(m_fcSocket, &QLocalSocket::readyRead, this, &ConnectionManager::onFcHeard);
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &ConnectionManager::onBoundOver);
}

ConnectionManager::~ConnectionManager()
{
    // The configuration daemon sees the run go at once; the links go before the file-check
    // socket that they read, which goes with the remaining children.
    m_configdSocket->abort();
    delete m_configdSocket;
    m_configdSocket = nullptr;
    m_fcLink.reset();
    m_configdLink.reset();
}

void ConnectionManager::watchStopSignals(SignalWatcher* watcher)
{
    m_stopSignals = watcher;
    connect(watcher, &SignalWatcher::received, this, &ConnectionManager::stop);
    m_connector.setWakeDescriptor(watcher->descriptor());
    m_configdLink->setWakeDescriptor(watcher->descriptor());
    m_fcLink->setWakeDescriptor(watcher->descriptor());
}

void ConnectionManager::setWaitMs(int ms)
{
    m_connector.setWaitMs(ms);
    m_configdLink->setWaitMs(ms);
    m_fcLink->setWaitMs(ms);
}

bool ConnectionManager::initialize()
{
    if (!connectToConfigd()) {
        return false;
    }
    // The front-end subscribes twice, and the daemon's answers are what the run waits for.
    if (!m_configdLink->subscribeToGuiConfig()) {
        return startUpFailed(QStringLiteral("Scheduled scan not started: ConfigD did not answer "
                                            "the second configuration subscription"));
    }
    m_configdLink->sendMyInfo(Inventory::instance()->configRevision());
    return initializeFcLink();
}

bool ConnectionManager::connectToConfigd()
{
    const std::optional<QString> path = configdSocketPath(m_defaultConfigdSocket);
    // At once false when there is nothing to connect to.
    if (!path || !connectDaemon(*m_configdSocket, *path, QStringLiteral("ConfigD"))) {
        return startUpFailed(QStringLiteral("ConfigD connection problem"));
    }
    qCDebug(lcRun) << "ConfigD is connected";
    if (!m_configdLink->subscribeToGuiConfig()) {
        return startUpFailed(QStringLiteral("ConfigD problem"));
    }
    return true;
}

bool ConnectionManager::initializeFcLink()
{
    // The answer reaches the inventory while this waits.
    if (!m_configdLink->getFcPath()) {
        return startUpFailed(QStringLiteral("Scheduled scan not started: ConfigD did not answer "
                                            "the request for the norvo-filecheck socket"));
    }
    const QString path = Inventory::instance()->fcSocketPath();
    if (const std::optional<nv::Error> refusal = Inventory::instance()->fcSocketError();
        path.isEmpty() && refusal) {
        const std::string name = nv::ErrorCode_Name(refusal->code());
        // Built in parts, which the statement form of qCWarning() cannot be.
        QDebug line = QMessageLogger().warning(lcRun).nospace().noquote();
        line << "ConfigD answered the request for the norvo-filecheck socket with "
             << QString::fromStdString(name.empty() ? "error" : name) << " ("
             << int(refusal->code()) << ")";
        if (refusal->has_what()) {
            // The daemon's own text, in the one escape and quoted.
            line << ": \"" << escapedName(QByteArray::fromStdString(refusal->what())) << '"';
        }
    }
    if (!connectToFileCheck(path)) {
        return startUpFailed(
            path.isEmpty()
                ? QStringLiteral("Scheduled scan not started: ConfigD named no norvo-filecheck "
                                 "socket")
                : QStringLiteral("Scheduled scan not started: cannot connect to norvo-filecheck"));
    }
    return true;
}

bool ConnectionManager::connectToFileCheck(const QString& socketPath)
{
    // No path named at all: there is nothing to try, and the start-up says why.
    if (socketPath.isEmpty()) {
        return false;
    }
    qCDebug(lcRun) << "Socket path = " << escapedName(socketPath);
    m_state = State::ConnectingToFileCheck;
    if (!connectDaemon(*m_fcSocket, socketPath, QStringLiteral("norvo-filecheck"))) {
        return false;
    }
    m_fcLink->request(IPCLink::SubscribeToScanInfo);
    return !hasEnded();
}

bool ConnectionManager::connectDaemon(QLocalSocket& socket, const QString& path,
                                      const QString& daemon)
{
    switch (m_connector.connect(socket, path, daemon)) {
    case DaemonConnector::Result::Connected:
        return true;
    case DaemonConnector::Result::NotConnected:
        return false;
    case DaemonConnector::Result::Untrusted:
        finish(Outcome::NotStarted, PeerGuard::refusedLine(path));
        return false;
    }
    return false;
}

bool ConnectionManager::scan()
{
    // A stop that arrived after the last wait: nothing more is sent.
    if (stopped()) {
        return false;
    }
    const nv::LinuxGUIConfig config = Inventory::instance()->config();
    if (config.has_right_start_scanner() && !config.right_start_scanner()) {
        finish(Outcome::Forbidden,
               QStringLiteral("Scheduled scan cannot be started due to central protection server "
                              "restrictions"));
        return false;
    }
    const QSharedPointer<ScanTask> task(new ScanTask(ScanTask::ScheduledScan));
    if (!task->problem().isEmpty()) {
        m_report.scheduleUnusable = true;
        finish(Outcome::NotStarted,
               QStringLiteral("Scheduled scan not started: %1").arg(task->problem()));
        return false;
    }
    m_state = State::ScanRequested;
    m_bound.start(m_scanBounds.answerMs);
    if (!m_fcLink->scan(task, config, m_configdLink->token())) {
        finish(Outcome::ConnectionLost, kFcLost);
    }
    return !hasEnded();
}

bool ConnectionManager::stopped()
{
    if (m_stopSignals) {
        m_stopSignals->deliverPending();
    }
    return hasEnded();
}

bool ConnectionManager::startUpFailed(const QString& closingLine)
{
    stopped();
    finish(Outcome::NotStarted, closingLine);
    return false;
}

void ConnectionManager::finish(Outcome outcome, const QString& closingLine)
{
    if (m_state == State::Ended) {
        return;
    }
    m_state = State::Ended;
    m_bound.stop();
    m_report.outcome = outcome;
    m_report.reason = closingLine;
    m_report.ended = QDateTime::currentDateTimeUtc();
    ReportWording::takeScan(m_fcLink->scanSummary(), &m_report);
    // The closing line is the last word: what the daemons still send is no longer read, also
    // not the rest of a batch that a link is dispatching right now.
    m_fcLink->disconnect(this);
    m_fcLink->disconnect(m_progress);
    m_configdSocket->disconnect(m_configdLink.data());
    m_fcSocket->disconnect(m_fcLink.data());
    for (RunSink* sink : std::as_const(m_sinks)) {
        sink->deliver(m_report);
    }
    RunJournal::closingLine(m_report);
    // Before the event loop runs this quits nothing: the start-up returns false instead.
    emit finished();
}

void ConnectionManager::onConnectFailed(QLocalSocket* socket, QLocalSocket::LocalSocketError cause)
{
    if (socket == m_configdSocket) {
        error(cause);
    } else {
        FcIPCLink::warnSocketError(cause);
    }
}

void ConnectionManager::error(QLocalSocket::LocalSocketError socketError)
{
    QString line;
    QDebug(&line) << "Error = " << socketError;
    switch (m_state) {
    case State::ConnectingToConfigd:
    case State::ConnectingToFileCheck:
    case State::Interrupting:
        // The step that waits for the daemon reports the failure, and an interruption ends the
        // run by itself; the cause is logged as it comes.
        qCDebug(lcRun).noquote() << line.trimmed();
        return;
    case State::ScanRequested:
        // The run needs nothing more from the configuration daemon, while the scan goes on in the
        // file-check daemon: ending now would leave it unobserved, and the catch-up run would
        // start a second one beside it.
        qCDebug(lcRun).noquote() << line.trimmed();
        qCInfo(lcRun).noquote() << kConfigdGone;
        m_state = State::FollowingWithoutConfigd;
        return;
    case State::FollowingWithoutConfigd:
    case State::Ended:
        return;
    }
}

void ConnectionManager::stop(int signo)
{
    switch (m_state) {
    case State::ConnectingToConfigd:
    case State::ConnectingToFileCheck:
        finish(Outcome::Stopped,
               QStringLiteral("Scheduled scan stopped by %1 before the scan was requested")
                   .arg(SignalWatcher::name(signo)));
        return;
    case State::ScanRequested:
    case State::FollowingWithoutConfigd:
        // A scan that was asked for is stopped, not abandoned.
        interrupt({Interruption::Cause::Stop, signo});
        return;
    case State::Interrupting:
        if (m_interruption.cause == Interruption::Cause::Stop) {
            // A second stop means the user will not wait for the daemon.
            m_interruption.signo = signo;
            finishInterruption(
                QStringLiteral("interruption requested, not waiting for norvo-filecheck"));
            return;
        }
        // The user's stop is what the run now ends with, after a wait of its own.
        interrupt({Interruption::Cause::Stop, signo});
        return;
    case State::Ended:
        return;
    }
}

void ConnectionManager::onScanStarted(int taskId)
{
    if (!m_fcLink->taskNamed() || taskId != m_fcLink->currentTaskId() ||
        m_fcLink->scanSummary().finished) {
        return;
    }
    switch (m_state) {
    case State::ScanRequested:
    case State::FollowingWithoutConfigd:
        // From now on the daemon's silence is what is bounded.
        m_heard.start();
        m_bound.start(m_scanBounds.silenceMs);
        return;
    case State::Interrupting:
        // The name that a stop was waiting for.
        m_fcLink->interruptScan(taskId, std::string());
        return;
    case State::ConnectingToConfigd:
    case State::ConnectingToFileCheck:
    case State::Ended:
        return;
    }
}

void ConnectionManager::onScanFinished()
{
    switch (m_state) {
    case State::ScanRequested:
    case State::FollowingWithoutConfigd:
        finish(Outcome::Finished, ReportWording::summaryLine(m_fcLink->scanSummary()));
        return;
    case State::Interrupting:
        finishInterruption(QStringLiteral("scan ended"));
        return;
    case State::ConnectingToConfigd:
    case State::ConnectingToFileCheck:
    case State::Ended:
        return;
    }
}

void ConnectionManager::onScanRefused(nv::ErrorCode code)
{
    const QString refusal = QStringLiteral("error %1").arg(errorWithText(code));
    // The daemon may run the task that it named anyway: the run interrupts it and ends once that
    // is settled.
    const bool taskMayRun = m_fcLink->taskNamed() && !m_fcLink->scanSummary().finished;
    switch (m_state) {
    case State::ScanRequested:
    case State::FollowingWithoutConfigd:
        if (taskMayRun) {
            qCInfo(lcRun).noquote()
                << QStringLiteral("norvo-filecheck refused the scan with %1 yet named "
                                  "task %2: the run interrupts it")
                       .arg(refusal)
                       .arg(m_fcLink->currentTaskId());
            interrupt({Interruption::Cause::Refusal, 0, code});
            return;
        }
        finish(Outcome::Refused,
               QStringLiteral("Scheduled scan refused by norvo-filecheck: %1").arg(refusal));
        return;
    case State::Interrupting:
        // A stop that waited for the task's name has asked for its interruption already.
        if (!taskMayRun) {
            finishInterruption(QStringLiteral("norvo-filecheck refused the scan, %1").arg(refusal));
        }
        return;
    case State::ConnectingToConfigd:
    case State::ConnectingToFileCheck:
    case State::Ended:
        return;
    }
}

void ConnectionManager::onFcConnectionLost()
{
    switch (m_state) {
    case State::ConnectingToFileCheck:
    case State::ScanRequested:
    case State::FollowingWithoutConfigd:
        finish(Outcome::ConnectionLost, kFcLost);
        return;
    case State::Interrupting:
        finishInterruption(QStringLiteral("norvo-filecheck closed the connection"));
        return;
    // Not connected yet: a failed connection is no lost one, and the step reports it.
    case State::ConnectingToConfigd:
    case State::Ended:
        return;
    }
}

void ConnectionManager::onThreatFound(const nv::FileThreat& threat)
{
    // The count goes on in the summary; a mass infection must not grow the run, nor its log,
    // without bound. The result file sums up the rest in the log.
    if (m_report.threats.size() < RunReport::kMaxThreats) {
        const RunReport::Threat described = ReportWording::threat(threat);
        RunJournal::threat(described, m_fcLink->scanSummary().taskId);
        m_report.threats.append(described);
    }
}

void ConnectionManager::onScanInterrupted(int taskId)
{
    if (answersInterruption(taskId)) {
        finishInterruption(QStringLiteral("interrupted"));
    }
}

void ConnectionManager::onInterruptFailed(int taskId, nv::ErrorCode code)
{
    if (answersInterruption(taskId)) {
        finishInterruption(QStringLiteral("not interrupted: norvo-filecheck answered error %1")
                               .arg(errorWithText(code)));
    }
}

bool ConnectionManager::answersInterruption(int taskId) const
{
    return m_state == State::Interrupting && m_fcLink->taskNamed() &&
           taskId == m_fcLink->currentTaskId();
}

void ConnectionManager::onBoundOver()
{
    switch (m_state) {
    case State::ScanRequested:
    case State::FollowingWithoutConfigd: {
        if (!m_fcLink->taskNamed()) {
            finish(Outcome::NotStarted,
                   QStringLiteral("Scheduled scan not started: norvo-filecheck did not answer the "
                                  "scan request within %1 and may still run the scan")
                       .arg(Duration::text(m_scanBounds.answerMs)));
            return;
        }
        // The silence counts from the daemon's last word.
        if (const qint64 quiet = m_heard.elapsed(); quiet < m_scanBounds.silenceMs) {
            m_bound.start(int(m_scanBounds.silenceMs - quiet));
            return;
        }
        qCInfo(lcRun).noquote() << QStringLiteral(
                                       "norvo-filecheck sent nothing for %1 while task %2 "
                                       "runs: the run interrupts it")
                                       .arg(Duration::text(m_scanBounds.silenceMs))
                                       .arg(m_fcLink->currentTaskId());
        interrupt({Interruption::Cause::SilentDaemon});
        return;
    }
    case State::Interrupting:
        if (m_fcLink->taskNamed()) {
            finishInterruption(QStringLiteral("interruption not confirmed by norvo-filecheck"));
            return;
        }
        // Only a stop waits for a name.
        finish(Outcome::Stopped,
               QStringLiteral("Scheduled scan stopped by %1 before norvo-filecheck started it: "
                              "the scan request was not answered, norvo-filecheck may still run "
                              "the scan")
                   .arg(SignalWatcher::name(m_interruption.signo)));
        return;
    case State::ConnectingToConfigd:
    case State::ConnectingToFileCheck:
    case State::Ended:
        return;
    }
}

void ConnectionManager::interrupt(const Interruption& why)
{
    m_state = State::Interrupting;
    m_interruption = why;
    // One bound covers both the daemon's answer that names the task and its confirmation of the
    // interruption.
    m_bound.start(m_scanBounds.interruptMs);
    if (m_fcLink->taskNamed()) {
        m_fcLink->interruptScan(m_fcLink->currentTaskId(), std::string());
    }
}

void ConnectionManager::finishInterruption(const QString& outcome)
{
    const QString task = m_fcLink->taskNamed()
                             ? QStringLiteral("task %1 ").arg(m_fcLink->currentTaskId())
                             : QString();
    switch (m_interruption.cause) {
    case Interruption::Cause::Stop:
        finish(Outcome::Stopped,
               QStringLiteral("Scheduled scan stopped by %1: %2%3")
                   .arg(SignalWatcher::name(m_interruption.signo), task, outcome));
        return;
    case Interruption::Cause::Refusal:
        finish(Outcome::Refused,
               QStringLiteral("Scheduled scan refused by norvo-filecheck: error %1; %2%3")
                   .arg(errorWithText(m_interruption.refusal), task, outcome));
        return;
    case Interruption::Cause::SilentDaemon:
        finish(Outcome::ConnectionLost,
               QStringLiteral("Scheduled scan ended: norvo-filecheck sent nothing for %1; %2%3")
                   .arg(Duration::text(m_scanBounds.silenceMs), task, outcome));
        return;
    }
}
