// How a run's end reaches the user, through the real runner against scripted daemons: the threat
// lines, the result file, the exit status, the desktop notification on a private bus, and the
// result file read back by --if-incomplete.

#include "DaemonScripts.h"
#include "NotificationStandIn.h"
#include "PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Expected for the default RunsScan script: the threat carries no names and no history, hence
// "unnamed threat, nothing done yet".
const QString kThreatLine =
    QStringLiteral("Threat found: \"/srv/a/eicar.com\": unnamed threat, nothing done yet");
// run() waits for this line before it sends SIGTERM, so a stop lands while the task is running.
const QString kRunningLine = QStringLiteral("Scan progress: task 7 running");

// A missing or unreadable file, or JSON that is not an object, gives an empty object. Its lookups
// are then undefined, so the comparisons fail instead of crashing.
QJsonObject resultOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Gives an empty array when the file cannot be opened. It is used to prove that a skipped run left
// the result file byte for byte as it was.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type. A
// failed stat gives 0, which can never match an expected mode.
unsigned modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// How a table row sets up its run.
struct RunSetup
{
    // Held as an int and cast back to FcScript in run().
    int fcScript = int(FcScript::RunsScan);
    bool configdListens = true;
    // The flag is applied in run() through the configd script's config.
    bool forbidden = false;        // right_start_scanner false
    bool stopWhileRunning = false; // SIGTERM once the task runs
    // Passed to the configd script; only the notification test turns it on.
    bool showNotifications = false;
};

} // namespace
// Registers RunSetup so that table columns can carry it.
Q_DECLARE_METATYPE(RunSetup)

class TestRunResult : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void threatLineAndResultFile();
    void outcomes_data();
    void outcomes();
    void notification_data();
    void notification();
    void ifIncomplete_data();
    void ifIncomplete();
    void oddNamesAreOneLineEach();
    void unusableScheduleIsNotScanned_data();
    void unusableScheduleIsNotScanned();
    void ifScheduled_data();
    void ifScheduled();
    void massInfectionKeepsTheClosingLine();
    void hugeTextsLeaveAFileTheNextRunReads();

private:
    // Resolves inside the current test's temporary directory, so each test function works in a
    // directory of its own.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // One run in `home` against freshly scripted daemons named after `tag`.
    RunnerProcess::Result run(RunnerProcess& runner, const RunSetup& setup, const QString& tag,
                              const QStringList& arguments, int* configdConnections = nullptr);

    // Replaced in init(); the old QTemporaryDir is deleted with its contents when the pointer is
    // reset.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QTest calls this before every test function, and also before each data row.
void TestRunResult::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The steps run in this order: the schedule is written, configd's peer is created (unless it is
// absent), the filecheck peer is created, and the runner starts against configd's socket. Then an
// optional SIGTERM is sent and the runner is finished. Both peers are locals that live until the
// return, so they serve the whole run, and the connection count is read before configd's peer is
// destroyed.
RunnerProcess::Result TestRunResult::run(RunnerProcess& runner, const RunSetup& setup,
                                         const QString& tag, const QStringList& arguments,
                                         int* configdConnections)
{
    runner.writeSchedule({}, {{"/srv", true}});
    ConfigdScript script;
    script.fcPath = path("fc-" + tag);
    if (setup.forbidden) {
        script.config.set_right_start_scanner(false);
    }
    script.config.set_show_notifications(setup.showNotifications);
    const QString configdPath = path("configd-" + tag);
    std::unique_ptr<ScriptedPeer> configd;
    // Without the peer, nothing answers at configdPath, which is what gives the not-started
    // outcome.
    if (setup.configdListens) {
        configd = std::make_unique<ScriptedPeer>(configdPath, configdResponder(script));
    }
    ScriptedPeer filecheck(script.fcPath, fcResponder(FcScript(setup.fcScript)));
    runner.start(QFile::encodeName(configdPath), arguments);
    if (setup.stopWhileRunning) {
        // If the line never comes, the signal is still sent, so the row fails on its outcome
        // instead of hanging here.
        if (!runner.waitForLine(kRunningLine)) {
            qWarning("The task never ran");
        }
        runner.sendSignal(SIGTERM);
    }
    const RunnerProcess::Result result = runner.finish();
    if (configdConnections) {
        *configdConnections = configd ? configd->connections() : 0;
    }
    return result;
}

// The default run with --exit-status finds one threat and exits 1.
void TestRunResult::threatLineAndResultFile()
{
    RunnerProcess runner(path("home"));
    // Prefixes each line with its message type, so the tests can check that threat and closing
    // lines are warnings.
    runner.setEnvironment("QT_MESSAGE_PATTERN", "%{type}: %{message}");
    const auto result = run(runner, RunSetup{}, "run", {"--exit-status"});
    QVERIFY2(result.ended && result.exitStatus == QProcess::NormalExit, qPrintable(result.log()));
    QCOMPARE(result.exitCode, 1);

    QStringList threatLines = result.lines;
    // Keeps only the threat lines, so other output does not affect the comparison.
    threatLines.removeIf([](const QString& line) { return !line.contains("Threat found:"); });
    QCOMPARE(threatLines, QStringList{"warning: " + kThreatLine});
    // Threats found: the closing line is a warning.
    QCOMPARE(result.lines.last(), "warning: " + kScriptSummary);

    // Checks every field of the result file after a run that finished with a threat.
    const QJsonObject file = resultOf(runner.resultFile());
    QCOMPARE(file.value("version").toInt(), 1);
    QCOMPARE(file.value("outcome").toString(), "finished");
    QCOMPARE(file.value("reason").toString(), kScriptSummary);
    QCOMPARE(file.value("taskId").toInt(), 7);
    QCOMPARE(file.value("filesScanned").toInt(), 3);
    QCOMPARE(file.value("filesToScan").toInt(), 3);
    QCOMPARE(file.value("finalStatus").toObject(), (QJsonObject{{"code", 0}, {"text", "Success"}}));
    // The file keeps the empty name list and empty action and result. "unnamed threat" and
    // "nothing done yet" are only the line's wording.
    QCOMPARE(file.value("threats").toArray(), (QJsonArray{QJsonObject{{"file", "/srv/a/eicar.com"},
                                                                      {"names", QJsonArray()},
                                                                      {"action", ""},
                                                                      {"result", ""}}}));
    // The default of -1 makes a missing key fail, instead of reading as 0.
    QCOMPARE(file.value("threatsOmitted").toInt(-1), 0);
    QCOMPARE(file.value("exitStatus").toInt(), 1);
    const QDateTime started = QDateTime::fromString(file.value("started").toString(), Qt::ISODate);
    const QDateTime ended = QDateTime::fromString(file.value("ended").toString(), Qt::ISODate);
    QVERIFY(started.isValid() && ended.isValid() && started <= ended);
    // A finished run records its end time as the last completed scan.
    QCOMPARE(file.value("lastCompleted").toString(), file.value("ended").toString());

    // The result file must be readable only by its owner, and its directory private.
    QCOMPARE(modeOf(runner.resultFile()), 0600u);
    QCOMPARE(modeOf(QFileInfo(runner.resultFile()).path()), 0700u);
}

void TestRunResult::outcomes_data()
{
    QTest::addColumn<RunSetup>("setup");
    QTest::addColumn<QString>("outcome");
    // Without --exit-status the process exits 0, yet the result file still records this value.
    QTest::addColumn<int>("exitStatus"); // with --exit-status, and in the result file

    RunSetup setup;
    QTest::newRow("finished with a threat") << setup << "finished" << 1;
    setup.fcScript = int(FcScript::FinishesBeforeAnswer);
    // FinishesBeforeAnswer ends clean, with status 0.
    QTest::newRow("finished clean") << setup << "finished" << 0;
    setup.fcScript = int(FcScript::Refuses);
    QTest::newRow("refused") << setup << "refused" << 2;
    // Resets the setup, so that fields set for earlier rows do not carry over.
    setup = RunSetup{};
    setup.configdListens = false;
    QTest::newRow("not started") << setup << "not-started" << 2;
    setup = RunSetup{};
    setup.forbidden = true;
    QTest::newRow("forbidden") << setup << "forbidden" << 2;
    setup = RunSetup{};
    setup.fcScript = int(FcScript::OversizedFrame);
    QTest::newRow("connection lost") << setup << "connection-lost" << 2;
    // This replaces OversizedFrame; together with the stop, it gives a stopped run with status 0.
    setup.fcScript = int(FcScript::NeverFinishes);
    setup.stopWhileRunning = true;
    QTest::newRow("stopped") << setup << "stopped" << 0;
}

void TestRunResult::outcomes()
{
    QFETCH(RunSetup, setup);
    QFETCH(QString, outcome);
    QFETCH(int, exitStatus);

    // Each row runs twice, in separate homes, so the second run never reads the first run's result
    // file.
    for (const bool requested : {true, false}) {
        const QString tag = requested ? "with" : "without";
        RunnerProcess runner(path(tag));
        const auto result =
            run(runner, setup, tag, requested ? QStringList{"--exit-status"} : QStringList{});
        QVERIFY2(result.ended && result.exitStatus == QProcess::NormalExit,
                 qPrintable(result.log()));
        QVERIFY2(result.exitCode == (requested ? exitStatus : 0), qPrintable(result.log()));

        const QJsonObject file = resultOf(runner.resultFile());
        QCOMPARE(file.value("version").toInt(), 1);
        QCOMPARE(file.value("outcome").toString(), outcome);
        // The closing line, whatever it says.
        QCOMPARE(file.value("reason").toString(), result.lines.last());
        QCOMPARE(file.value("exitStatus").toInt(-1), exitStatus);
        // Only a finished scan completes; a first run has nothing earlier to keep.
        if (outcome == "finished") {
            QCOMPARE(file.value("lastCompleted").toString(), file.value("ended").toString());
        } else {
            // Each home is fresh, so any run other than a finished one has no earlier completion
            // to keep and leaves the field null.
            QVERIFY(file.value("lastCompleted").isNull());
        }
    }
}

void TestRunResult::notification_data()
{
    QTest::addColumn<bool>("showNotifications");
    QTest::newRow("shown") << true;
    QTest::newRow("switched off") << false;
}

void TestRunResult::notification()
{
    QFETCH(bool, showNotifications);

    PrivateBus bus;
    if (!bus.isRunning()) {
        // Skipped, not failed, when dbus-daemon cannot start on this machine.
        QSKIP(qPrintable("dbus-daemon cannot start: " + bus.error()));
    }
    NotificationStandIn server(bus.address());
    QVERIFY2(server.isReady(), qPrintable(server.error()));

    RunnerProcess runner(path("home"));
    runner.setSessionBus(bus.address());
    RunSetup setup;
    setup.showNotifications = showNotifications;
    const auto result = run(runner, setup, "run", {});
    QVERIFY2(result.endedInOrder(), qPrintable(result.log()));
    QCOMPARE(result.lines.last(), kScriptSummary);

    const QList<QJsonObject> calls = server.calls();
    if (!showNotifications) {
        QVERIFY(calls.isEmpty());
        // With notifications off, no call at all may reach the server.
        return;
    }
    QCOMPARE(calls.size(), 1);
    // Urgency 2 is the critical level in the desktop notifications specification.
    QCOMPARE(calls[0].value("hints").toObject().value("urgency").toInt(), 2);
    QVERIFY2(calls[0].value("summary").toString().contains("threat"),
             qPrintable(calls[0].value("summary").toString()));
    QVERIFY(calls[0].value("body").toString().contains("/srv/a/eicar.com"));
}

void TestRunResult::ifIncomplete_data()
{
    QTest::addColumn<RunSetup>("first");
    QTest::addColumn<bool>("scansAgain");

    RunSetup first;
    first.fcScript = int(FcScript::NeverFinishes);
    first.stopWhileRunning = true;
    QTest::newRow("after a stopped run") << first << true;
    first = RunSetup{};
    first.fcScript = int(FcScript::OversizedFrame);
    QTest::newRow("after a lost connection") << first << true;
    QTest::newRow("after a finished run") << RunSetup{} << false;
}

void TestRunResult::ifIncomplete()
{
    QFETCH(RunSetup, first);
    QFETCH(bool, scansAgain);

    const QString home = path("home");
    {
        RunnerProcess runner(home);
        const auto result = run(runner, first, "first", {});
        QVERIFY2(result.endedInOrder(), qPrintable(result.log()));
    }
    RunnerProcess runner(home);
    // A snapshot of the first run's result file: a skipped second run must leave exactly these
    // bytes.
    const QByteArray before = bytesOf(runner.resultFile());
    QVERIFY(!before.isEmpty());
    // Starts at -1, so that run() must overwrite it.
    int connections = -1;
    const auto result = run(runner, RunSetup{}, "second", {"--if-incomplete"}, &connections);
    QVERIFY2(result.endedInOrder(), qPrintable(result.log()));

    if (scansAgain) {
        QCOMPARE(result.lines.last(), kScriptSummary);
        QCOMPARE(resultOf(runner.resultFile()).value("outcome").toString(), "finished");
        return;
    }
    const QString lastCompleted =
        QJsonDocument::fromJson(before).object().value("lastCompleted").toString();
    QVERIFY(!lastCompleted.isEmpty());
    QVERIFY2(result.lines.endsWith("Scheduled scan not needed: the last scan completed at " +
                                   lastCompleted),
             qPrintable(result.log()));
    // The skipped run opens no connection to configd and leaves the result file unchanged.
    QCOMPARE(connections, 0);
    QCOMPARE(bytesOf(runner.resultFile()), before);
}

void TestRunResult::oddNamesAreOneLineEach()
{
    // The OddNames script reports files whose names hold a newline with a forged closing line,
    // non-UTF-8 bytes, and a NUL with a backslash. Its threat name holds a newline and a forged
    // threat line.
    RunnerProcess runner(path("home"));
    RunSetup setup;
    setup.fcScript = int(FcScript::OddNames);
    const auto result = run(runner, setup, "run", {});
    QVERIFY2(result.endedInOrder(), qPrintable(result.log()));

    const QString threat =
        QStringLiteral(": Trojan\\nThreat found: \"/etc/passwd\", nothing done yet");
    QStringList threatLines = result.lines;
    threatLines.removeIf([](const QString& line) { return !line.startsWith("Threat found:"); });
    // Each threat stays on one line: newlines become \n, bytes that are not UTF-8 become \xNN, NUL
    // becomes \x00, and a backslash is doubled.
    QCOMPARE(
        threatLines,
        QStringList({"Threat found: \"/srv/x\\nScheduled scan finished: task 7, final status 0 "
                     "(Success), files scanned: 3, threats found: 0\"" +
                         threat,
                     "Threat found: \"/srv/\\xff\\xfe.com\"" + threat,
                     "Threat found: \"/srv/a\\x00b\\\\\"" + threat}));
    QStringList closingLines = result.lines;
    closingLines.removeIf(
        [](const QString& line) { return !line.startsWith("Scheduled scan finished:"); });
    // Only the real closing line starts this way, counting 3 threats. The forged one stays escaped
    // inside the first threat line.
    QCOMPARE(closingLines, QStringList{"Scheduled scan finished: task 7, final status 0 (Success), "
                                       "files scanned: 3, threats found: 3"});
    QVERIFY2(result.log().contains("scanning \"/srv/\\x1b[2J\\rx\""), qPrintable(result.log()));
    // Progress lines are escaped too, and the raw ESC and CR characters never reach the log.
    QVERIFY(!result.log().contains(QChar(0x1b)) && !result.log().contains(QChar('\r')));

    // The result file holds each name exactly: as text, or as its bytes where text cannot.
    const QJsonArray threats = resultOf(runner.resultFile()).value("threats").toArray();
    QCOMPARE(threats.size(), kOddFiles.size());
    for (qsizetype place = 0; place < threats.size(); ++place) {
        const QJsonObject stored = threats[place].toObject();
        // A file name that cannot be text is stored as base64 in fileBase64, and as text in "file"
        // otherwise.
        const QByteArray bytes =
            stored.contains("fileBase64")
                ? QByteArray::fromBase64(stored.value("fileBase64").toString().toLatin1())
                : stored.value("file").toString().toUtf8();
        QCOMPARE(bytes, kOddFiles[place]);
        QCOMPARE(stored.value("names"), QJsonArray{QString::fromUtf8(kOddThreatName)});
    }
    // The second file, with its non-UTF-8 bytes, is the one stored as base64.
    QVERIFY(threats[1].toObject().contains("fileBase64"));
}

void TestRunResult::unusableScheduleIsNotScanned_data()
{
    QTest::addColumn<QByteArray>("kind"); // "dir", "fifo", or the file's content
    QTest::addColumn<QString>("problem"); // after "Scheduled scan not started: "; %1 the file
    // The wording shared by every row whose content cannot be parsed as settings.
    const QString format = "the settings file \"%1\" is not in the settings format";
    QTest::newRow("a directory") << QByteArray("dir") << "the settings file \"%1\" is a directory";
    QTest::newRow("a FIFO") << QByteArray("fifo")
                            << "the settings file \"%1\" is not a regular file";
    QTest::newRow("NUL bytes") << QByteArray(4, '\0') << format;
    QTest::newRow("not UTF-8") << QByteArray("[Scan]\nScheduleScanType=Full\xff") << format;
    QTest::newRow("broken section") << QByteArray("[Scan\nScheduleScanType=FullScan\n") << format;
    // A @Variant value whose payload does not decode into the expected map.
    QTest::newRow("a map that does not decode")
        << QByteArray("[Scan]\nScheduleScanType=CustomScan\n"
                      "ScheduleCustomPaths=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\tgarbage)\n")
        << "the schedule's Scan/ScheduleCustomPaths in \"%1\" cannot be decoded";
    // Plain text stands where a map is expected.
    QTest::newRow("a map that is text")
        << QByteArray("[Scan]\nScheduleScanType=CustomScan\nSchedulePersistentPaths=User\n")
        << "the schedule's Scan/SchedulePersistentPaths in \"%1\" cannot be decoded";
    QTest::newRow("nothing selected") << QByteArray("[Scan]\nScheduleScanType=CustomScan\n")
                                      << "the schedule in \"%1\" selects nothing to scan";
    QTest::newRow("an unknown scan type")
        << QByteArray("[Scan]\nScheduleScanType=Weekly\n")
        << "the schedule in \"%1\" names an unknown scan type \"Weekly\"";
}

void TestRunResult::unusableScheduleIsNotScanned()
{
    QFETCH(QByteArray, kind);
    QFETCH(QString, problem);
    const QString home = path("home");
    // The settings file in this home; this test writes it directly, instead of calling
    // writeSchedule.
    const QString settings = QDir(home).filePath("config/norvo/norvo-gui.conf");
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    if (kind == "dir") {
        QVERIFY(QDir().mkpath(settings));
    } else if (kind == "fifo") {
        // A FIFO is not a regular file; the expected message rejects it by its type.
        QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    } else {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind);
    }
    ConfigdScript script;
    script.fcPath = path("fc");
    ScriptedPeer configd(path("configd"), configdResponder(script));
    ScriptedPeer filecheck(script.fcPath, fcResponder(FcScript::RunsScan));
    RunnerProcess runner(home);
    runner.start(QFile::encodeName(configd.path()), {"--exit-status"});
    const auto result = runner.finish();

    QVERIFY2(result.ended && result.exitStatus == QProcess::NormalExit, qPrintable(result.log()));
    // With --exit-status, a run that does not start exits 2.
    QCOMPARE(result.exitCode, 2);
    const QString closing = "Scheduled scan not started: " + problem.arg(settings);
    QCOMPARE(result.lines.last(), closing);
    // The filecheck peer may have been contacted, but none of its messages may be a start-scan
    // request.
    for (const QByteArray& body : filecheck.received()) {
        QVERIFY(parsed<fc::ClientMessage>(body).tag() != fc::ClientMessage::START_SCAN_REQUEST);
    }
    const QJsonObject file = resultOf(runner.resultFile());
    QCOMPARE(file.value("outcome").toString(), "not-started");
    QCOMPARE(file.value("reason").toString(), closing);
    // A first run that never started has no completion to record.
    QVERIFY(file.value("lastCompleted").isNull());
}

void TestRunResult::ifScheduled_data()
{
    // An invalid QVariant means that the key is not written at all.
    QTest::addColumn<QVariant>("hasSchedule"); // invalid: not stored
    QTest::newRow("schedule on") << QVariant(true);
    QTest::newRow("schedule off") << QVariant(false);
    QTest::newRow("nothing stored: off") << QVariant();
}

// With the schedule off, a run the timer starts anyway contacts nothing and keeps the last result.
void TestRunResult::ifScheduled()
{
    QFETCH(QVariant, hasSchedule);

    const QString home = path("home");
    {
        RunnerProcess runner(home);
        QVERIFY(run(runner, RunSetup{}, "first", {}).endedInOrder());
    }
    // Written after the first run, which ran with the schedule written by run().
    if (hasSchedule.isValid()) {
        QSettings(QDir(home).filePath("config/norvo/norvo-gui.conf"), QSettings::IniFormat)
            .setValue("Scan/HasSchedule", hasSchedule);
    }
    RunnerProcess runner(home);
    const QByteArray before = bytesOf(runner.resultFile());
    int connections = -1;
    const auto result = run(runner, RunSetup{}, "second", {"--if-scheduled"}, &connections);
    QVERIFY2(result.endedInOrder(), qPrintable(result.log()));
    // An invalid QVariant reads as false, so the row with nothing stored is treated as a schedule
    // that is off.
    if (hasSchedule.toBool()) {
        QCOMPARE(result.lines.last(), kScriptSummary);
        // A scheduled run opens exactly one connection to configd.
        QCOMPARE(connections, 1);
        return;
    }
    // Exactly one line mentions the scheduled scan, and it says the scan is not needed.
    QCOMPARE(result.lines.filter("Scheduled scan").join('\n'),
             "Scheduled scan not needed: the schedule is off");
    QCOMPARE(connections, 0);
    QCOMPARE(bytesOf(runner.resultFile()), before);
}

// The journal keeps a burst of entries per service: the threats logged one by one are as many as
// the result file keeps at most, the rest summed up in one line, so the closing line follows.
void TestRunResult::massInfectionKeepsTheClosingLine()
{
    RunnerProcess runner(path("home"));
    RunSetup setup;
    setup.fcScript = int(FcScript::MassInfection);
    const auto result = run(runner, setup, "run", {});
    QVERIFY2(result.endedInOrder(), qPrintable(result.log().left(2000)));

    // Exactly 1000 threats are logged one by one; the rest are counted in a single summary line.
    QCOMPARE(result.lines.filter(QRegularExpression("^Threat found: ")).size(), 1000);
    const QString summary = QStringLiteral("%1 more threats found, not logged one by one: see the "
                                           "result file \"%2\"")
                                .arg(kMassThreats - 1000)
                                .arg(runner.resultFile());
    // The summary gives kMassThreats - 1000 and the path of the result file.
    QCOMPARE(result.lines.filter(QRegularExpression("more threats found")), QStringList{summary});
    // The summary comes before the last line, which stays the closing line with the full count.
    QVERIFY(result.lines.indexOf(summary) < result.lines.size() - 1);
    QCOMPARE(result.lines.last(),
             QStringLiteral("Scheduled scan finished: task 7, final status 0 (Success), files "
                            "scanned: 3, threats found: %1")
                 .arg(kMassThreats));
}

// What a run writes, the next run reads, however long the texts of the settings and the daemon:
// otherwise the catch-up run loses when the last scan completed.
void TestRunResult::hugeTextsLeaveAFileTheNextRunReads()
{
    // 4 MiB, the size bound that every result file here must stay within.
    constexpr qint64 kReadableBytes = 4 * 1024 * 1024;
    const QString home = path("home");
    const auto fileOf = [](const RunnerProcess& runner) {
        return std::make_pair(QFileInfo(runner.resultFile()).size(), resultOf(runner.resultFile()));
    };
    QString lastCompleted;
    {
        RunnerProcess runner(home);
        RunSetup setup;
        setup.fcScript = int(FcScript::MassInfection);
        QVERIFY(run(runner, setup, "first", {}).endedInOrder());
        // The finished mass-infection run gives the lastCompleted that the later runs must keep.
        const auto [size, file] = fileOf(runner);
        QVERIFY2(size <= kReadableBytes, qPrintable(QString::number(size)));
        QCOMPARE(file.value("outcome").toString(), "finished");
        lastCompleted = file.value("lastCompleted").toString();
        QVERIFY(!lastCompleted.isEmpty());
    }
    const QString settings = QDir(home).filePath("config/norvo/norvo-gui.conf");
    // A type name of 6 << 20 characters, or 6 MiB, far beyond the size bound.
    const QString typeName(6 << 20, 'x');
    // Runs once plainly and once with --if-incomplete; both must read the earlier result file.
    for (const QStringList& arguments : {QStringList(), QStringList{"--if-incomplete"}}) {
        RunnerProcess runner(home);
        runner.writeSchedule({}, {{"/srv", true}});
        // Written after writeSchedule, so that this run's schedule names the huge, unknown type.
        QSettings(settings, QSettings::IniFormat).setValue("Scan/ScheduleScanType", typeName);
        ConfigdScript script;
        script.fcPath = path("fc");
        ScriptedPeer configd(path("configd"), configdResponder(script));
        ScriptedPeer filecheck(script.fcPath, fcResponder(FcScript::RunsScan));
        runner.start(QFile::encodeName(configd.path()), arguments);
        const auto result = runner.finish();
        QVERIFY2(result.endedInOrder(), qPrintable(result.log().left(2000)));

        QVERIFY2(result.lines.filter("Cannot read the previous result file").isEmpty(),
                 qPrintable(result.log().left(2000)));
        // In the message, the name is cut to its first 4096 characters and followed by the cut
        // suffix.
        const QString closing = QStringLiteral("Scheduled scan not started: the schedule in \"%1\" "
                                               "names an unknown scan type \"%2... (name cut at "
                                               "4096 bytes)\"")
                                    .arg(settings, typeName.left(4096));
        QCOMPARE(result.lines.last(), closing);
        const auto [size, file] = fileOf(runner);
        QVERIFY2(size <= kReadableBytes, qPrintable(QString::number(size)));
        QCOMPARE(file.value("reason").toString(), closing);
        // The run that does not start keeps the earlier completion, even though its reason text is
        // long.
        QCOMPARE(file.value("lastCompleted").toString(), lastCompleted);
    }
}

QTEST_GUILESS_MAIN(TestRunResult)
#include "tst_runresult.moc"
