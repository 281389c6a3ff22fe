// The run sequence in-process, where its 30-second waits can be shortened and its default socket
// named: peers that go quiet at each step of the start-up, a stop in the middle of a wait, and a
// file-check daemon that is gone as soon as it has accepted.

#include "ConnectionManager.h"
#include "DaemonScripts.h"
#include "Inventory.h"
#include "ScriptedPeer.h"
#include "SignalWatcher.h"
#include "TestSupport.h"
#include "configd_public_ipc.pb.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

// Passed to setWaitMs so that an unanswered step ends after 100 ms instead of at the program's own
// bound.
const int kShortWaitMs = 100;

using Replies = QList<ScriptedPeer::Reply>;

// Answers the requests up to `answered` (counted from the first) and then stays silent.
ScriptedPeer::Responder answerFirst(int answered, const QString& fcPath)
{
    // The counter lives behind a shared pointer because the lambda is not mutable and could not
    // change a by-value capture; every copy of the returned responder shares it.
    auto count = std::make_shared<int>(0);
    const ScriptedPeer::Responder answers = configdResponder({nv::LinuxGUIConfig(), fcPath});
    return [answered, answers, count](const QByteArray& body) -> Replies {
        // MY_INFO_NOTIFICATION is never answered and, by the short-circuit, never counted. With
        // answered = 2 both SUBSCRIBE_TO_CONFIG requests are answered, MY_INFO_NOTIFICATION is
        // skipped, and GET_FCHECK_REQUEST takes the count to 3 > 2 and goes unanswered.
        if (parsed<nv::Public2ConfigdMessage>(body).tag() ==
                nv::Public2ConfigdMessage::MY_INFO_NOTIFICATION ||
            ++*count > answered) {
            return {};
        }
        return answers(body);
    };
}

// The scripted daemon, pushing a configuration of revision 9 before its answer to the request
// for the file-check socket; the answer trickles in after it, or never comes.
ScriptedPeer::Responder pushesConfigFirst(const QString& fcPath, bool answers)
{
    const ScriptedPeer::Responder usual = configdResponder({nv::LinuxGUIConfig(), fcPath});
    return [usual, answers](const QByteArray& body) -> Replies {
        // Every request but the one for the file-check socket gets the usual answer, so the
        // start-up reaches that request normally.
        if (parsed<nv::Public2ConfigdMessage>(body).tag() !=
            nv::Public2ConfigdMessage::GET_FCHECK_REQUEST) {
            return usual(body);
        }
        auto pushed = configdReply(nv::Configd2PublicMessage::CONFIG_NOTIFICATION);
        pushed.mutable_config()->set_app(nv::APP_LINUX_GUI);
        pushed.mutable_config()->MutableExtension(nv::linux_gui_config);
        // Revision 9 is what configPushedBeforeFcheckAnswer reads back from Inventory to show the
        // push was handled.
        pushed.set_config_revision(9);
        // The push is the first reply; the usual answer, when sent, is a second reply so that it
        // arrives after the push.
        Replies replies{{frameOf(pushed)}};
        if (answers) {
            Replies answer = usual(body);
            answer.first().bytePauseMs = 1;
            replies << answer;
        }
        return replies;
    };
}

// A file-check daemon that answers the scan request with `start`, reports the task running and
// confirms every interruption.
ScriptedPeer::Responder answersStart(const fc::ServerMessage& start)
{
    return [start](const QByteArray& body) -> Replies {
        const auto request = parsed<fc::ClientMessage>(body);
        switch (request.tag()) {
        case fc::ClientMessage::START_SCAN_REQUEST:
            // The start answer and a RUNNING progress report for the same task go out together as
            // one reply.
            return {
                {frameOf(start) + frameOf(scanInfo(start.task_id(), fc::SCAN_STATE_RUNNING, 1))}};
        case fc::ClientMessage::INTERRUPT_SCAN_REQUEST: {
            fc::ServerMessage interrupted;
            interrupted.set_tag(fc::ServerMessage::INTERRUPT_SCAN_RESPONSE);
            // The confirmation echoes the request's task id, so a test can check which task was
            // interrupted.
            interrupted.set_task_id(request.task_id());
            return {{frameOf(interrupted)}};
        }
        default:
            // Any other request gets no reply.
            return {};
        }
    };
}

// Decodes each received body to its tag so the order of requests a peer got can be compared with a
// list; tags below does the same for the configuration daemon.
QList<fc::ClientMessage::ClientMessageTag> fcTags(const QList<QByteArray>& bodies)
{
    QList<fc::ClientMessage::ClientMessageTag> out;
    for (const QByteArray& body : bodies) {
        out << parsed<fc::ClientMessage>(body).tag();
    }
    return out;
}

QList<nv::Public2ConfigdMessage::MessageTag> tags(const QList<QByteArray>& bodies)
{
    QList<nv::Public2ConfigdMessage::MessageTag> out;
    for (const QByteArray& body : bodies) {
        out << parsed<nv::Public2ConfigdMessage>(body).tag();
    }
    return out;
}

// Says when it was given the report, as a sink with something to report would.
class LoggingSink : public RunSink
{
public:
    explicit LoggingSink(QString name) : m_name(std::move(name)) {}
    // Writes "<name> got <outcome> <reason>" through qWarning so LogCapture records it as a line;
    // with name "file" this becomes "file got not-started ConfigD connection problem" in
    // sinksBeforeTheClosingLine.
    void deliver(const RunReport& report) override
    {
        qWarning().noquote() << m_name << "got" << RunReport::outcomeName(report.outcome)
                             << report.reason;
    }

private:
    QString m_name;
};

} // namespace

class TestConnectionManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void silentStep_data();
    void silentStep();
    void configdSocket_data();
    void configdSocket();
    void stopDuringStartUp();
    void filecheckNotListening();
    void filecheckGoneAfterAccepting();
    void configPushedBeforeFcheckAnswer_data();
    void configPushedBeforeFcheckAnswer();
    void namedTaskIsSettled_data();
    void namedTaskIsSettled();
    void sinksBeforeTheClosingLine();
    void unansweredScanRequest();
    void silentDaemon_data();
    void silentDaemon();

private:
    // Made afresh by init for each test so that socket paths of one test never collide with those
    // of the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestConnectionManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Inventory is a shared instance, so the file-check socket path a previous test stored is
    // cleared before the next run.
    Inventory::instance()->setFcSocketPath(QString());
}

void TestConnectionManager::silentStep_data()
{
    QTest::addColumn<int>("answered");
    QTest::addColumn<QStringList>("lines");

    const QString connected = QStringLiteral("ConfigD is connected");
    const QString config = QStringLiteral("\"ConfigD -> APP_CONFIG_NOTIFICATION\"");
    // With answered = 0 the first subscription goes unanswered and the run fails right after
    // connecting; each further answered request adds one logged config notification before the
    // failure line.
    QTest::newRow("first subscription unanswered")
        << 0 << QStringList{connected, "ConfigD problem"};
    QTest::newRow("second subscription unanswered")
        << 1
        << QStringList{connected, config,
                       "Scheduled scan not started: ConfigD did not answer the second "
                       "configuration subscription"};
    QTest::newRow("file-check path unanswered")
        << 2
        << QStringList{connected, config, config,
                       "Scheduled scan not started: ConfigD did not answer the request for the "
                       "norvo-filecheck socket"};
}

void TestConnectionManager::silentStep()
{
    QFETCH(int, answered);
    QFETCH(QStringList, lines);

    ScriptedPeer configd(m_dir->filePath("configd"), answerFirst(answered, m_dir->filePath("fc")));
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    LogCapture log;
    ConnectionManager manager;
    // With 100 ms per step, the 5 s check on the timer leaves ample room.
    manager.setWaitMs(kShortWaitMs);
    QElapsedTimer timer;
    timer.start();
    // initialize returns false when a step is unanswered, and the manager has already ended by the
    // time it returns.
    QVERIFY(!manager.initialize());
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(manager.hasEnded());
    QCOMPARE(log.lines(), lines);
}

void TestConnectionManager::configdSocket_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<bool>("reachesDefault");

    QTest::newRow("variable unset: the default path") << false << QByteArray() << true;
    QTest::newRow("variable empty: the default path") << true << QByteArray() << true;
    QTest::newRow("variable set: its path") << true << QByteArray("elsewhere") << false;
}

void TestConnectionManager::configdSocket()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, variable);
    QFETCH(bool, reachesDefault);

    // Both peers run in every row; their connection counts show which path the manager chose.
    ScriptedPeer atDefault(m_dir->filePath("default"), answerFirst(1, QString()));
    ScriptedPeer elsewhere(m_dir->filePath("elsewhere"), answerFirst(1, QString()));
    if (set) {
        qputenv("NRV_PUBLIC_SOCKET",
                variable.isEmpty() ? variable : QFile::encodeName(m_dir->filePath(variable)));
    } else {
        qunsetenv("NRV_PUBLIC_SOCKET");
    }
    ConnectionManager manager;
    manager.setWaitMs(kShortWaitMs);
    // Replaces the built-in default path so the default case reaches a peer the test controls.
    manager.setDefaultConfigdSocket(atDefault.path());
    QVERIFY(manager.connectToConfigd());
    QCOMPARE(atDefault.connections(), reachesDefault ? 1 : 0);
    QCOMPARE(elsewhere.connections(), reachesDefault ? 0 : 1);
}

// A stop signal ends the wait it arrives in, long before the wait's own bound, and nothing more
// is sent to either daemon.
void TestConnectionManager::stopDuringStartUp()
{
    // answerFirst(2) leaves GET_FCHECK_REQUEST unanswered, which is where the stop must land.
    ScriptedPeer configd(m_dir->filePath("configd"), answerFirst(2, m_dir->filePath("fc")));
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    // The watcher must exist before the stopper's kill, since the test process has to survive its
    // own SIGTERM.
    SignalWatcher stopSignals({SIGTERM});
    LogCapture log;
    ConnectionManager manager;
    manager.watchStopSignals(&stopSignals);
    QElapsedTimer timer;
    timer.start();
    // The configuration daemon leaves the request for the file-check socket unanswered, so the
    // run waits there, with the program's own 30-second bound.
    std::thread stopper([] {
        // 300 ms puts the signal inside the wait for the file-check socket path, after both
        // subscriptions were answered.
        QThread::msleep(300);
        ::kill(::getpid(), SIGTERM);
    });
    // The && keeps scan from being called once initialize has failed.
    const bool started = manager.initialize() && manager.scan();
    // Joined before any check can return from the test, since destroying a joinable std::thread
    // terminates the program.
    stopper.join();
    QVERIFY(!started);
    // 1300 ms is the 300 ms delay plus a second of slack, far below the 30-second wait the stop
    // cuts short.
    QVERIFY2(timer.elapsed() < 1300, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(log.lines().last(),
             QStringLiteral("Scheduled scan stopped by SIGTERM before the scan was requested"));
    // The exact list shows nothing was sent after the unanswered request.
    QCOMPARE(tags(configd.received()), (QList<nv::Public2ConfigdMessage::MessageTag>{
                                           nv::Public2ConfigdMessage::SUBSCRIBE_TO_CONFIG,
                                           nv::Public2ConfigdMessage::SUBSCRIBE_TO_CONFIG,
                                           nv::Public2ConfigdMessage::MY_INFO_NOTIFICATION,
                                           nv::Public2ConfigdMessage::GET_FCHECK_REQUEST}));
}

// The failed attempt is told once, in the file-check link's words and then in the connector's, and
// the run does not take it for a connection that was lost.
void TestConnectionManager::filecheckNotListening()
{
    ScriptedPeer configd(m_dir->filePath("configd"),
                         configdResponder({nv::LinuxGUIConfig(), m_dir->filePath("fc")}));
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    LogCapture log;
    ConnectionManager manager;
    manager.setWaitMs(kShortWaitMs);
    QVERIFY(!manager.initialize());
    QCOMPARE(int(manager.report().outcome), int(RunReport::Outcome::NotStarted));
    const QString path = m_dir->filePath("fc");
    // The last four lines hold the path, the socket's error code, the connector's wording and the
    // closing line, each once.
    QCOMPARE(log.lines().mid(log.lines().size() - 4),
             (QStringList{QStringLiteral("Socket path =  \"%1\"").arg(path),
                          QStringLiteral("Filecheck socket error: %1")
                              .arg(int(QLocalSocket::ServerNotFoundError)),
                          QStringLiteral("Cannot connect to norvo-filecheck at \"%1\": no such "
                                         "socket")
                              .arg(path),
                          "Scheduled scan not started: cannot connect to norvo-filecheck"}));
}

// Whether the run notices while it writes its requests or only once it reads, it ends once, with
// the lost-connection line, and without waiting for the configuration daemon.
void TestConnectionManager::filecheckGoneAfterAccepting()
{
    ScriptedPeer configd(m_dir->filePath("configd"),
                         configdResponder({nv::LinuxGUIConfig(), m_dir->filePath("fc")}));
    ScriptedPeer filecheck(m_dir->filePath("fc"), [](const QByteArray&) -> Replies {
        return {{QByteArray(), true}};
    });
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    LogCapture log;
    ConnectionManager manager;
    manager.setWaitMs(kShortWaitMs);
    QSignalSpy finished(&manager, &ConnectionManager::finished);
    // Whether initialize or scan notices the loss depends on timing, so finished is awaited only
    // when both succeed; either way it must fire exactly once.
    if (manager.initialize() && manager.scan()) {
        QVERIFY(finished.wait(5000));
    }
    QCOMPARE(finished.size(), 1);
    const QString lost = QStringLiteral("Scheduled scan ended: connection to norvo-filecheck lost");
    QCOMPARE(log.lines().last(), lost);
    // Counting the line catches a loss reported both while writing and again while reading.
    QCOMPARE(log.lines().count(lost), 1);
}

void TestConnectionManager::configPushedBeforeFcheckAnswer_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("the answer follows") << true << QStringLiteral("Socket path =  \"%1\"");
    QTest::newRow("no answer within the bound")
        << false
        << "Scheduled scan not started: ConfigD did not answer the request for the "
           "norvo-filecheck socket";
}

// Only GET_FCHECK_RESPONSE ends the wait for the socket path; what comes before it is handled on
// the way.
void TestConnectionManager::configPushedBeforeFcheckAnswer()
{
    QFETCH(bool, answers);
    QFETCH(QString, lastLine);

    ScriptedPeer configd(m_dir->filePath("configd"),
                         pushesConfigFirst(m_dir->filePath("fc"), answers));
    // Answers nothing; it exists so that the connection to the file-check socket succeeds in the
    // row where the path arrives.
    ScriptedPeer filecheck(m_dir->filePath("fc"), [](const QByteArray&) { return Replies(); });
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    LogCapture log;
    ConnectionManager manager;
    // When the answer follows, 5 s keeps the trickling answer from being cut off by the bound;
    // otherwise 100 ms ends the row quickly.
    manager.setWaitMs(answers ? 5000 : kShortWaitMs);
    QCOMPARE(manager.initialize(), answers);
    QCOMPARE(log.lines().last(),
             lastLine.contains("%1") ? lastLine.arg(m_dir->filePath("fc")) : lastLine);
    // Both rows see revision 9, so the push was handled during the wait even when the answer never
    // came.
    QCOMPARE(Inventory::instance()->configRevision(), 9u);
}

void TestConnectionManager::namedTaskIsSettled_data()
{
    QTest::addColumn<quint32>("taskId");
    QTest::addColumn<int>("error"); // of the start answer
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("decision"); // logged before the interruption; empty: none
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<int>("outcome");

    const auto decision = [](quint32 task) {
        return QStringLiteral("norvo-filecheck refused the scan with error 65 (Feature not "
                              "implemented) yet named task %1: the run interrupts it")
            .arg(task);
    };
    const auto refused = [](quint32 task) {
        return QStringList{
            QStringLiteral("\"Filecheck -> INTERRUPT_SCAN_RESPONSE (task id = %1)\"").arg(task),
            QStringLiteral("Scheduled scan refused by norvo-filecheck: error 65 (Feature not "
                           "implemented); task %1 interrupted")
                .arg(task)};
    };
    // Task 0 with a stop: the interruption follows the SIGTERM and no refusal decision is logged,
    // hence the empty decision.
    QTest::newRow("task 0, stopped")
        << 0u << int(nv::EC_OK) << true << QString()
        << QStringList{"\"Filecheck -> INTERRUPT_SCAN_RESPONSE (task id = 0)\"",
                       "Scheduled scan stopped by SIGTERM: task 0 interrupted"}
        << int(RunReport::Outcome::Stopped);
    QTest::newRow("refusal naming task 7")
        << 7u << int(nv::EC_NOT_IMPLEMENTED) << false << decision(7) << refused(7)
        << int(RunReport::Outcome::Refused);
    // The refusal rows differ only in the task id, showing that id 0 counts as a named task just
    // as 7 does.
    QTest::newRow("refusal naming task 0")
        << 0u << int(nv::EC_NOT_IMPLEMENTED) << false << decision(0) << refused(0)
        << int(RunReport::Outcome::Refused);
}

// A task that the daemon named, 0 included, is interrupted when the run does not follow it to
// its end: never left running unobserved.
void TestConnectionManager::namedTaskIsSettled()
{
    QFETCH(quint32, taskId);
    QFETCH(int, error);
    QFETCH(bool, stop);
    QFETCH(QString, decision);
    QFETCH(QStringList, lastLines);
    QFETCH(int, outcome);

    fc::ServerMessage start;
    start.set_tag(fc::ServerMessage::START_SCAN_RESPONSE);
    start.set_task_id(taskId);
    // The error field is set only for a refusal, so the EC_OK row sends a start answer without
    // one.
    if (error != nv::EC_OK) {
        start.mutable_error()->set_code(nv::ErrorCode(error));
    }
    ScriptedPeer configd(m_dir->filePath("configd"),
                         configdResponder({nv::LinuxGUIConfig(), m_dir->filePath("fc")}));
    ScriptedPeer filecheck(m_dir->filePath("fc"), answersStart(start));
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    SignalWatcher stopSignals({SIGTERM});
    LogCapture log;
    ConnectionManager manager;
    manager.watchStopSignals(&stopSignals);
    manager.setWaitMs(kShortWaitMs);
    QSignalSpy finished(&manager, &ConnectionManager::finished);
    QVERIFY(manager.initialize() && manager.scan());
    if (stop) {
        // The stop is sent only once the start answer is logged, so a task is already named when
        // the run is stopped; QTRY_VERIFY keeps the event loop running while it polls.
        QTRY_VERIFY(log.lines().contains(
            QStringLiteral("\"Filecheck -> START_SCAN_RESPONSE (task id = %1)\"").arg(taskId)));
        ::kill(::getpid(), SIGTERM);
    }
    QVERIFY(finished.wait(5000));
    const QStringList lines = log.lines();
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    // An empty decision means the row expects none, and the check passes.
    QVERIFY(decision.isEmpty() || lines.contains(decision));
    QCOMPARE(int(manager.report().outcome), outcome);
    QList<quint32> interrupted;
    for (const QByteArray& body : filecheck.received()) {
        const auto request = parsed<fc::ClientMessage>(body);
        if (request.tag() == fc::ClientMessage::INTERRUPT_SCAN_REQUEST) {
            interrupted << request.task_id();
        }
    }
    // Exactly one interruption, for the task the start answer named.
    QCOMPARE(interrupted, QList<quint32>{taskId});
}

void TestConnectionManager::sinksBeforeTheClosingLine()
{
    // No peer listens at this path, so initialize fails at the configuration daemon.
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(m_dir->filePath("nobody")));
    LoggingSink file(QStringLiteral("file"));
    LoggingSink desktop(QStringLiteral("desktop"));
    LogCapture log;
    ConnectionManager manager;
    manager.addSink(&file);
    manager.addSink(&desktop);
    QSignalSpy finished(&manager, &ConnectionManager::finished);

    QVERIFY(!manager.initialize());

    // finished has already fired once when initialize returns, with no wait.
    QCOMPARE(finished.size(), 1);
    const QString closing = QStringLiteral("ConfigD connection problem");
    // Both sinks get the report, in the order they were added, before the closing line is logged.
    QCOMPARE(log.lines().mid(log.lines().size() - 3),
             (QStringList{"file got not-started " + closing, "desktop got not-started " + closing,
                          closing}));
}

// A daemon that takes the scan request and never answers it: the run ends within the request's
// bound, not started, and has nothing it could interrupt.
void TestConnectionManager::unansweredScanRequest()
{
    ScriptedPeer configd(m_dir->filePath("configd"),
                         configdResponder({nv::LinuxGUIConfig(), m_dir->filePath("fc")}));
    ScriptedPeer filecheck(m_dir->filePath("fc"), fcResponder(FcScript::NeverStarts));
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    LogCapture log;
    ConnectionManager manager;
    manager.setWaitMs(kShortWaitMs);
    ConnectionManager::ScanBounds bounds;
    // Bounds the wait for the scan request's answer, which the NeverStarts script never gives.
    bounds.answerMs = 300;
    manager.setScanBounds(bounds);
    QSignalSpy finished(&manager, &ConnectionManager::finished);
    QVERIFY(manager.initialize() && manager.scan());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(finished.wait(5000));
    // The timer starts only after scan returns, so part of the 300 ms may already be gone; 250
    // allows for that while still catching an end well before the bound.
    QVERIFY2(timer.elapsed() >= 250, qPrintable(QString::number(timer.elapsed())));

    const QString closing =
        QStringLiteral("Scheduled scan not started: norvo-filecheck did not answer the scan "
                       "request within 300ms and may still run the scan");
    QCOMPARE(log.lines().last(), closing);
    QCOMPARE(int(manager.report().outcome), int(RunReport::Outcome::NotStarted));
    QCOMPARE(manager.report().reason, closing);
    // A run not started because the answer never came still gives exit status 0 here.
    QCOMPARE(manager.report().exitStatus(false), 0);
    // Only the subscription and the start request were sent: with no task named there is nothing
    // to interrupt.
    QCOMPARE(fcTags(filecheck.received()),
             (QList<fc::ClientMessage::ClientMessageTag>{fc::ClientMessage::SUBSCRIBE_TO_SCAN_INFO,
                                                         fc::ClientMessage::START_SCAN_REQUEST}));
}

void TestConnectionManager::silentDaemon_data()
{
    QTest::addColumn<FcScript>("fcScript");
    QTest::addColumn<bool>("talks"); // reports progress, more often than the silence bound
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<int>("outcome");

    // The 600 ms in the expected lines is the silenceMs that silentDaemon sets.
    const QString decision = QStringLiteral("norvo-filecheck sent nothing for 600ms while task 7 "
                                            "runs: the run interrupts it");
    const QString ended = QStringLiteral("Scheduled scan ended: norvo-filecheck sent nothing for "
                                         "600ms; task 7 ");
    QTest::newRow("falls silent, confirms the interruption")
        << FcScript::NeverFinishes << false
        << QStringList{decision, "\"Filecheck -> INTERRUPT_SCAN_RESPONSE (task id = 7)\"",
                       ended + "interrupted"}
        << int(RunReport::Outcome::ConnectionLost);
    // IgnoresInterrupt never confirms, so the run ends with "not confirmed" once the
    // interruption's wait is over.
    QTest::newRow("falls silent for good")
        << FcScript::IgnoresInterrupt << false
        << QStringList{decision, ended + "interruption not confirmed by norvo-filecheck"}
        << int(RunReport::Outcome::ConnectionLost);
    // The silence counts from the daemon's last word, not from the task's name.
    QTest::newRow("talks for longer than the bound")
        << FcScript::NeverFinishes << true
        << QStringList{"Scheduled scan finished: task 7, final status 0 (Success), files scanned: "
                       "3, threats found: 0"}
        << int(RunReport::Outcome::Finished);
}

// A daemon that names the task and then sends nothing is taken for stuck once the silence bound
// has passed: the run interrupts the task, as a stop does, and ends as a lost connection.
void TestConnectionManager::silentDaemon()
{
    QFETCH(FcScript, fcScript);
    QFETCH(bool, talks);
    QFETCH(QStringList, lastLines);
    QFETCH(int, outcome);

    ScriptedPeer configd(m_dir->filePath("configd"),
                         configdResponder({nv::LinuxGUIConfig(), m_dir->filePath("fc")}));
    ScriptedPeer filecheck(m_dir->filePath("fc"), fcResponder(fcScript));
    qputenv("NRV_PUBLIC_SOCKET", QFile::encodeName(configd.path()));

    LogCapture log;
    ConnectionManager manager;
    manager.setWaitMs(kShortWaitMs);
    ConnectionManager::ScanBounds bounds;
    bounds.silenceMs = 600;
    // interruptMs bounds the wait for the interruption's confirmation, which the IgnoresInterrupt
    // row never gets.
    bounds.interruptMs = 300;
    manager.setScanBounds(bounds);
    QSignalSpy finished(&manager, &ConnectionManager::finished);
    QVERIFY(manager.initialize() && manager.scan());
    // The timer starts once the task is named, since the silence bound counts from the daemon's
    // words.
    QTRY_VERIFY(log.lines().contains("\"Filecheck -> START_SCAN_RESPONSE (task id = 7)\""));
    QElapsedTimer timer;
    timer.start();
    if (talks) {
        // Progress about every 50 ms for three times the silence bound, 3 × 600 = 1800 ms: each
        // report restarts the silence count, so the run must still be going when the loop ends.
        for (quint64 scanned = 1; timer.elapsed() < 3 * bounds.silenceMs; ++scanned) {
            filecheck.sendToAll(frameOf(scanInfo(kScriptTaskId, fc::SCAN_STATE_RUNNING, scanned)));
            QTest::qWait(50);
        }
        QVERIFY(finished.isEmpty());
        // The finished report with 3 files is what the "files scanned: 3" line expects.
        filecheck.sendToAll(frameOf(scanInfo(kScriptTaskId, fc::SCAN_STATE_FINISHED, 3)));
    }
    QVERIFY(finished.wait(5000));
    // 500 ms, a little under the 600 ms silence bound, leaves room for the time between the start
    // answer and the timer's start.
    QVERIFY2(timer.elapsed() >= 500, qPrintable(QString::number(timer.elapsed())));

    const QStringList lines = log.lines();
    QCOMPARE(lines.mid(lines.size() - lastLines.size()), lastLines);
    QCOMPARE(int(manager.report().outcome), outcome);
    QCOMPARE(manager.report().reason, lastLines.last());
    QCOMPARE(manager.report().exitStatus(false), 0);
    QList<quint32> interrupted;
    for (const QByteArray& body : filecheck.received()) {
        const auto request = parsed<fc::ClientMessage>(body);
        if (request.tag() == fc::ClientMessage::INTERRUPT_SCAN_REQUEST) {
            interrupted << request.task_id();
        }
    }
    // A daemon that keeps talking is never interrupted; a silent one is interrupted once, for the
    // named task.
    QCOMPARE(interrupted, talks ? QList<quint32>() : QList<quint32>{kScriptTaskId});
}

QTEST_GUILESS_MAIN(TestConnectionManager)
#include "tst_connectionmanager.moc"
