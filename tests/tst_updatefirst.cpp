// --update-first through the real binary: the update that the configuration daemon runs before
// the scan, against the stand-in daemon and against scripted ones, each run judged by the
// requests the daemon saw, the lines, the result file and the exit status.

#include "DaemonScripts.h"
#include "StandIn.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

using Request = nv::Public2ConfigdMessage;
using Answer = nv::Configd2PublicMessage;
using Replies = QList<ScriptedPeer::Reply>;

// How a scripted configuration daemon answers START_UPDATE_REQUEST.
enum class UpdateScript {
    None,              // the row runs the stand-in instead
    OtherClientBefore, // another client's attempt goes on and fails around this run's
    NewerNumbers,      // a stage and an exit code newer than this build
    Flood,             // thousands of progress messages, the stages over and over
    ClosesDuringWait,  // the attempt starts, then the daemon closes the connection
};

// A big last success time, which a double would round.
constexpr quint64 kBigTime = 18446744073709551615u;

// Wraps an UpdateInfo in an UPDATE_NOTIFICATION answer. It serializes with
// SerializePartialAsString, which skips protobuf's check for unset required fields, so a bare
// progress or result still goes out as bytes.
QByteArray frame(const nv::UpdateInfo& info)
{
    Answer message = configdReply(Answer::UPDATE_NOTIFICATION);
    *message.mutable_update_info() = info;
    return frameOf(QByteArray::fromStdString(message.SerializePartialAsString()));
}

// The answer that gives the run its attempt id. Frames sent before it belong to no attempt the run
// knows yet.
QByteArray startedFrame(quint32 attemptId)
{
    Answer message = configdReply(Answer::START_UPDATE_RESPONSE);
    message.set_attempt_id(attemptId);
    return frameOf(message);
}

// Builds a progress message for `attemptId`. A stage outside this build's enum is written as an
// unknown varint under the stage's field number, so the wire carries the number as a newer daemon
// would send it. For example, progress(5, 9) takes the else branch and the run reports "stage 9,
// unknown to this build".
nv::UpdateInfo progress(quint32 attemptId, int stage)
{
    nv::UpdateInfo info;
    nv::UpdateProgress* progress = info.mutable_progress();
    progress->set_attempt_id(attemptId);
    if (nv::UpdateProgress::Stage_IsValid(stage)) {
        progress->set_stage(nv::UpdateProgress::Stage(stage));
    } else {
        progress->GetReflection()->MutableUnknownFields(progress)->AddVarint(
            nv::UpdateProgress::kStageFieldNumber, quint64(stage));
    }
    return info;
}

// Builds a finished attempt with time 1 and `updatedFiles` copies of the same file name, so only
// the count matters. An exit code unknown to the enum, such as 9999, goes in as an unknown varint,
// as stages do in progress().
nv::UpdateInfo result(quint32 attemptId, int code, int updatedFiles = 0)
{
    nv::UpdateInfo info;
    nv::UpdateResult* result = info.mutable_last_attempt();
    result->set_attempt_id(attemptId);
    result->set_time(1);
    if (nv::ErrorCode_IsValid(code)) {
        result->set_exit_code(nv::ErrorCode(code));
    } else {
        result->GetReflection()->MutableUnknownFields(result)->AddVarint(
            nv::UpdateResult::kExitCodeFieldNumber, quint64(code));
    }
    for (int i = 0; i < updatedFiles; ++i) {
        result->add_updated_files("daily.nvb");
    }
    return info;
}

// Each element of the returned list is one reply the scripted peer sends. An empty list for None
// means this function is never used for that row.
Replies updateReplies(UpdateScript script)
{
    switch (script) {
    // Attempt 8 progresses and fails both before this run learns its id (9) and after it. The
    // expected lines hold only attempt 9's, so the run must drop results for ids that are not its
    // own.
    case UpdateScript::OtherClientBefore: {
        // The other attempt's result comes before this run knows its own id, then between.
        nv::UpdateInfo ours = result(9, nv::EC_OK, 1);
        ours.set_last_success_time(1700000000);
        return {{frame(progress(8, nv::UpdateProgress::DOWNLOADING)) +
                 frame(result(8, nv::EC_NO_UPDATE_SERVERS)) + startedFrame(9)},
                {frame(progress(8, nv::UpdateProgress::INSTALLING)) +
                 frame(result(8, nv::EC_NO_UPDATE_SERVERS)) +
                 frame(progress(9, nv::UpdateProgress::PREPARING))},
                {frame(ours)}};
    }
    case UpdateScript::NewerNumbers: {
        // Stages 9 and 10 and exit code 9999 lie outside the enums. kBigTime checks that the last
        // success time reaches the result file with every digit.
        nv::UpdateInfo ended = result(5, 9999);
        ended.set_last_success_time(kBigTime);
        return {{startedFrame(5) + frame(progress(5, 9)) + frame(progress(5, 10)) +
                 frame(progress(5, nv::UpdateProgress::CHECKING)) + frame(ended)}};
    }
    case UpdateScript::Flood: {
        // 5000 progress frames cycle stages 1 to 4 (i=0 gives 1, i=3 gives 4, i=4 gives 1 again).
        // The expected lines name each stage once, so repeats of the stages must add no new lines.
        // The result comes as a separate, later reply.
        QByteArray flood = startedFrame(6);
        for (int i = 0; i < 5000; ++i) {
            flood += frame(progress(6, 1 + i % 4));
        }
        return {{flood}, {frame(result(6, nv::EC_OK, 2))}};
    }
    case UpdateScript::ClosesDuringWait:
        // The started answer and one progress message go out with the reply's second member set.
        // This is the only script that sets it.
        return {{startedFrame(3) + frame(progress(3, nv::UpdateProgress::PREPARING)), true}};
    case UpdateScript::None:
        break;
    }
    return {};
}

// The scripted configuration daemon of the run, with the update answers of `script`.
ScriptedPeer::Responder updatingResponder(const ConfigdScript& config, UpdateScript script)
{
    // Answers SUBSCRIBE_TO_UPDATE with an empty notification and START_UPDATE_REQUEST with the
    // script's frames. Every other request goes to the usual configuration daemon responder, so
    // the scan after the update runs as it would against a daemon without update scripting.
    const ScriptedPeer::Responder usual = configdResponder(config);
    return [usual, script](const QByteArray& body) -> Replies {
        switch (parsed<Request>(body).tag()) {
        case Request::SUBSCRIBE_TO_UPDATE:
            return {{frameOf(configdReply(Answer::UPDATE_NOTIFICATION))}};
        case Request::START_UPDATE_REQUEST:
            return updateReplies(script);
        default:
            return usual(body);
        }
    };
}

// Names each request the scripted peer received by its tag, in the order received.
QStringList tagsOf(const QList<QByteArray>& bodies)
{
    QStringList tags;
    for (const QByteArray& body : bodies) {
        tags << QString::fromStdString(Request::MessageTag_Name(parsed<Request>(body).tag()));
    }
    return tags;
}

// The tags of the stand-in's record file, in order.
QStringList tagsOf(const QString& recordFile)
{
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList tags;
    // MultilineOption makes ^ and $ match at each line of the record, not only at the ends of the
    // whole file.
    static const QRegularExpression tagLine(QStringLiteral("^tag: (\\w+)$"),
                                            QRegularExpression::MultilineOption);
    for (auto it = tagLine.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();) {
        tags << it.next().captured(1);
    }
    return tags;
}

// The two requests the update makes. Tests expect them before kRunRequests, the scan's own
// requests, with no other requests between or after.
const QStringList kUpdateRequests{"SUBSCRIBE_TO_UPDATE", "START_UPDATE_REQUEST"};
const QStringList kRunRequests{"SUBSCRIBE_TO_CONFIG", "SUBSCRIBE_TO_CONFIG", "MY_INFO_NOTIFICATION",
                               "GET_FCHECK_REQUEST"};
// The first update line at the default wait. The "silent daemon" row shortens the wait with
// --update-first=1s and expects 1s in its place.
const QString kStart =
    QStringLiteral("Updating the virus bases before the scan, waiting at most 15min");
const QString kStopLine =
    QStringLiteral("Scheduled scan stopped by SIGTERM before the scan was requested");

// A status as the result file writes it: number, enum name and text. An empty name and text stand
// for a code unknown to this build.
QJsonObject status(int code, const QString& name, const QString& text)
{
    return {{"code", code}, {"name", name}, {"text", text}};
}

// The expected "update" object of the result file without lastSuccessTime, which
// updateBeforeTheScan takes out and checks apart.
QJsonObject update(const QString& outcome, const QJsonValue& attemptId, const QJsonValue& status,
                   int updated = 0, int removed = 0, int upToDate = 0)
{
    return {{"outcome", outcome},      {"attemptId", attemptId},  {"status", status},
            {"updatedFiles", updated}, {"removedFiles", removed}, {"upToDateFiles", upToDate}};
}

} // namespace

class TestUpdateFirst : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void updateBeforeTheScan_data();
    void updateBeforeTheScan();
    void daemonGoneDuringTheWait();
    void withoutTheOptionNothingChanges();

private:
    // init() makes a new temporary folder before each test function and each data row, so sockets,
    // records and homes never carry over between runs.
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUpdateFirst::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestUpdateFirst::updateBeforeTheScan_data()
{
    QTest::addColumn<QStringList>("standIn"); // the stand-in's update options; none: scripted
    QTest::addColumn<int>("script");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("stop");          // a SIGTERM once the update is under way
    QTest::addColumn<QStringList>("lines");  // the run's update lines, in order
    QTest::addColumn<QJsonObject>("update"); // without lastSuccessTime; empty: no update object
    // The last success time as written in the file: digits, "null", or "any" for a number.
    QTest::addColumn<QString>("lastSuccess");

    const int none = int(UpdateScript::None);
    const QString bare = QStringLiteral("--update-first");
    const QString usesBases = QStringLiteral("; the scan uses the bases as they are");
    const QString startsNow = QStringLiteral("; the scan starts now with the bases as they are");

    QTest::newRow("updated") << QStringList{"--update-ms=400"} << none << bare << false
                             << QStringList{kStart,
                                            "Virus base update, attempt 1: PREPARING",
                                            "Virus base update, attempt 1: CHECKING",
                                            "Virus base update, attempt 1: DOWNLOADING",
                                            "Virus base update, attempt 1: INSTALLING",
                                            "Virus bases updated, attempt 1: files updated: 2, "
                                            "removed: 1, up to date: 3"}
                             << update("updated", 1, status(0, "EC_OK", "Success"), 2, 1, 3)
                             << "any";
    QTest::newRow("failed")
        << QStringList{"--update-ms=200", "--update-stages=PREPARING,CHECKING",
                       "--update-exit-code=EC_NO_UPDATE_SERVERS"}
        << none << bare << false
        << QStringList{kStart, "Virus base update, attempt 1: PREPARING",
                       "Virus base update, attempt 1: CHECKING",
                       "Virus base update failed, attempt 1: EC_NO_UPDATE_SERVERS (94): No update "
                       "servers available" +
                           usesBases}
        << update("failed", 1, status(94, "EC_NO_UPDATE_SERVERS", "No update servers available"))
        << "null";
    // No attempt started, so attemptId is null.
    QTest::newRow("refused")
        << QStringList{"--update-refuse=EC_ALREADY_IN_PROGRESS"} << none << bare << false
        << QStringList{kStart, "Virus base update refused by ConfigD: EC_ALREADY_IN_PROGRESS (2): "
                               "Operation is already in progress" +
                                   usesBases}
        << update("refused", QJsonValue(),
                  status(2, "EC_ALREADY_IN_PROGRESS", "Operation is already in progress"))
        << "null";
    QTest::newRow("silent daemon")
        << QStringList{"--update-silent"} << none << "--update-first=1s" << false
        << QStringList{"Updating the virus bases before the scan, waiting at most 1s",
                       "Virus base update: no result within 1s (the update may still finish in "
                       "the suite)" +
                           startsNow}
        << update("no-result", QJsonValue(), QJsonValue()) << "null";
    QTest::newRow("another client's attempt in between")
        << QStringList() << int(UpdateScript::OtherClientBefore) << bare << false
        << QStringList{kStart, "Virus base update, attempt 9: PREPARING",
                       "Virus bases updated, attempt 9: files updated: 1, removed: 0, up to date: "
                       "0"}
        << update("updated", 9, status(0, "EC_OK", "Success"), 1) << "1700000000";
    QTest::newRow("stage and exit code newer than this build")
        << QStringList() << int(UpdateScript::NewerNumbers) << bare << false
        << QStringList{kStart, "Virus base update, attempt 5: stage 9, unknown to this build",
                       "Virus base update, attempt 5: CHECKING",
                       "Virus base update failed, attempt 5: code 9999, unknown to this build" +
                           usesBases}
        << update("failed", 5, status(9999, "", "")) << QString::number(kBigTime);
    QTest::newRow("flood of progress")
        << QStringList() << int(UpdateScript::Flood) << bare << false
        << QStringList{kStart,
                       "Virus base update, attempt 6: PREPARING",
                       "Virus base update, attempt 6: CHECKING",
                       "Virus base update, attempt 6: DOWNLOADING",
                       "Virus base update, attempt 6: INSTALLING",
                       "Virus bases updated, attempt 6: files updated: 2, removed: 0, up to date: "
                       "0"}
        << update("updated", 6, status(0, "EC_OK", "Success"), 2) << "null";
    QTest::newRow("daemon closes during the wait")
        << QStringList() << int(UpdateScript::ClosesDuringWait) << bare << false
        << QStringList{kStart, "Virus base update, attempt 3: PREPARING",
                       "Virus base update: ConfigD closed the connection before the result" +
                           startsNow}
        << update("no-result", 3, QJsonValue()) << "null";
    // The stop branch returns before the update object or lastSuccess is checked, so both are left
    // empty.
    QTest::newRow("stop during the wait") << QStringList{"--update-silent"} << none << bare << true
                                          << QStringList{kStart} << QJsonObject() << "";
}

void TestUpdateFirst::updateBeforeTheScan()
{
    QFETCH(QStringList, standIn);
    QFETCH(int, script);
    QFETCH(QString, option);
    QFETCH(bool, stop);
    QFETCH(QStringList, lines);
    QFETCH(QJsonObject, update);
    QFETCH(QString, lastSuccess);

    ConfigdScript config;
    config.fcPath = path("fc");
    ScriptedPeer filecheck(config.fcPath, fcResponder(FcScript::RunsScan));
    const QString socket = path("configd");
    const QString record = path("record");
    std::unique_ptr<StandIn> sim;
    std::unique_ptr<ScriptedPeer> scripted;
    if (script == int(UpdateScript::None)) {
        sim = std::make_unique<StandIn>(
            QStringLiteral(NORVO_CONFIGD_SIM), socket,
            QStringList{"--record", record, "--fcheck-socket", config.fcPath} + standIn);
    } else {
        scripted =
            std::make_unique<ScriptedPeer>(socket, updatingResponder(config, UpdateScript(script)));
    }

    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    runner.start(QFile::encodeName(socket), {option, "--exit-status"});
    // Waits for the start line and for both update requests before signalling, so the SIGTERM is
    // sure to fall during the wait for the update.
    if (stop) {
        QVERIFY(runner.waitForLine(kStart));
        QTRY_COMPARE(tagsOf(record), kUpdateRequests);
        runner.sendSignal(SIGTERM);
    }
    const auto run = runner.finish();
    QVERIFY2(run.ended && run.exitStatus == QProcess::NormalExit, qPrintable(run.log()));

    // Keeps only the update's lines, dropping the scan's.
    QStringList said = run.lines;
    said.removeIf([](const QString& line) {
        return !line.startsWith("Updating the virus bases") && !line.startsWith("Virus base");
    });
    QCOMPARE(said, lines);
    QFile resultFile(runner.resultFile());
    QVERIFY(resultFile.open(QIODevice::ReadOnly));
    const QByteArray content = resultFile.readAll();
    const QJsonObject written = QJsonDocument::fromJson(content).object();
    if (stop) {
        // Ended at once, in its usual words, with nothing asked for the scan.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.last(), kStopLine);
        QCOMPARE(tagsOf(record), kUpdateRequests);
        QVERIFY(!written.contains("update"));
        return;
    }
    // However the update went, the scan ran, and its threat decides the exit status.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.lines.last(), kScriptSummary);
    // The update's last line comes before the scan's connection, so the update is over before the
    // scan starts.
    QVERIFY(run.lines.indexOf(lines.last()) < run.lines.indexOf("ConfigD is connected"));
    QCOMPARE(sim ? tagsOf(record) : tagsOf(scripted->received()), kUpdateRequests + kRunRequests);
    QJsonObject writtenUpdate = written.value("update").toObject();
    // take() removes the field, so the comparison that follows covers everything else in the
    // object exactly.
    const QJsonValue lastSuccessTime = writtenUpdate.take("lastSuccessTime");
    QCOMPARE(writtenUpdate, update);
    if (lastSuccess == "any") {
        QVERIFY(lastSuccessTime.isDouble() && lastSuccessTime.toDouble() > 0);
    } else {
        // As the daemon sent it, every digit.
        QVERIFY2(content.contains("\"lastSuccessTime\": " + lastSuccess.toLatin1()),
                 content.constData());
    }
}

void TestUpdateFirst::daemonGoneDuringTheWait()
{
    const QString socket = path("configd");
    const QString record = path("record");
    StandIn configd(QStringLiteral(NORVO_CONFIGD_SIM), socket,
                    {"--update-silent", "--record", record});
    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    runner.start(QFile::encodeName(socket), {"--update-first", "--exit-status"});
    QTRY_COMPARE(tagsOf(record), kUpdateRequests);
    // As a crash would: the socket file stays, and nothing listens there any more.
    configd.kill();
    const auto run = runner.finish();
    QVERIFY2(run.ended && run.exitStatus == QProcess::NormalExit, qPrintable(run.log()));

    // No result, and the scan's own start-up then fails in its usual words.
    QVERIFY2(run.lines.contains("Virus base update: ConfigD closed the connection before the "
                                "result; the scan starts now with the bases as they are"),
             qPrintable(run.log()));
    // The daemon's listening socket may go a moment after the connection it served: the scan's
    // connection is then refused, or made and closed at once.
    QVERIFY2(
        QStringList({"ConfigD connection problem", "ConfigD problem"}).contains(run.lines.last()),
        qPrintable(run.log()));
    // The scan never starts, which gives exit status 2 and outcome "not-started", while the update
    // part still records "no-result".
    QCOMPARE(run.exitCode, 2);
    QFile resultFile(runner.resultFile());
    QVERIFY(resultFile.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(resultFile.readAll()).object();
    QCOMPARE(written.value("outcome").toString(), "not-started");
    QCOMPARE(written.value("update").toObject().value("outcome").toString(), "no-result");
}

// Without --update-first the Flood script is never reached: only the scan's requests arrive, and
// the result file has no "update" key.
void TestUpdateFirst::withoutTheOptionNothingChanges()
{
    ConfigdScript config;
    config.fcPath = path("fc");
    ScriptedPeer filecheck(config.fcPath, fcResponder(FcScript::RunsScan));
    ScriptedPeer configd(path("configd"), updatingResponder(config, UpdateScript::Flood));
    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    runner.start(QFile::encodeName(configd.path()));
    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QCOMPARE(tagsOf(configd.received()), kRunRequests);
    QFile resultFile(runner.resultFile());
    QVERIFY(resultFile.open(QIODevice::ReadOnly));
    QVERIFY(!QJsonDocument::fromJson(resultFile.readAll()).object().contains("update"));
}

// Builds a main with a QCoreApplication, needing no GUI, that runs this class's slots as tests.
QTEST_GUILESS_MAIN(TestUpdateFirst)
#include "tst_updatefirst.moc"
