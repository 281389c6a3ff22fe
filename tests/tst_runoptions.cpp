// The runner's command line, through the real binary: usage, the schedule commands and the scan
// they lead to, the wait for daemons that start late, and the wait for mains power.

#include "DaemonScripts.h"
#include "PrivateBus.h"
#include "TestSupport.h"
#include "UPowerStandIn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// Decodes the text as UTF-8, splits it on newlines without empty pieces, and keeps in order the
// lines that start with prefix; "Scan type: FullScan\nTarget: /\n" with "Target: " gives {"Target:
// /"}.
QStringList linesWith(const QByteArray& text, const QString& prefix)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.removeIf([&prefix](const QString& line) { return !line.startsWith(prefix); });
    return lines;
}

// The user folders that express and --include-user schedules end their Target lines with. The
// first is the home of the test process itself, not the runner's home folder.
const QStringList kUserPaths{QDir::homePath(), "/var/mail", "/tmp", "/var/tmp"};

} // namespace

class TestRunOptions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void commandLine_data();
    void commandLine();
    void scheduleThroughTheBinary_data();
    void scheduleThroughTheBinary();
    void commandsRefuseAFifo_data();
    void commandsRefuseAFifo();
    void waitsForLateConfigd();
    void configdNeverAppears();
    void stopDuringTheWait();
    void deferOnBattery_data();
    void deferOnBattery();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

// A fresh folder for every test function and data row, so sockets, settings and result files never
// carry over between rows.
void TestRunOptions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Every row is answered or refused before any daemon is reached: help and version exit with 0,
// usage errors with 2. The out pattern "^$" demands an empty standard output.
void TestRunOptions::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");   // a pattern the standard output matches
    QTest::addColumn<QString>("error"); // a line of the standard error; empty: none at all

    QTest::newRow("help") << QStringList{"--help"} << 0 << "--exit-status"
                          << "";
    // Listed in the help text: it shows the help, and does not start a scan.
    QTest::newRow("help-all") << QStringList{"--help-all"} << 0 << "--exit-status"
                              << "";
    // Anchored at both ends with the newline, so the output is exactly that one line.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "^norvo-scheduled-scan 1\\.0\\n$"
                             << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "^$"
                                    << "norvo-scheduled-scan: Unknown option 'bogus'.";
    QTest::newRow("wait is no number")
        << QStringList{"--wait-for-daemons=abc"} << 2 << "^$"
        << "norvo-scheduled-scan: --wait-for-daemons takes a number of seconds";
    QTest::newRow("negative wait")
        << QStringList{"--wait-for-daemons=-1"} << 2 << "^$"
        << "norvo-scheduled-scan: --wait-for-daemons takes a number of seconds";
    // Once multiplied in int milliseconds, these were no wait or a second's.
    QTest::newRow("wait beyond a week")
        << QStringList{"--wait-for-daemons=2147484"} << 2 << "^$"
        << "norvo-scheduled-scan: --wait-for-daemons takes at most 604800 seconds (a week)";
    // Twenty digits exceed 2^64 − 1 (about 1.8e19), yet the refusal is the week bound, not the one
    // for a number that cannot be read.
    QTest::newRow("wait beyond 64 bits")
        << QStringList{"--wait-for-daemons=99999999999999999999"} << 2 << "^$"
        << "norvo-scheduled-scan: --wait-for-daemons takes at most 604800 seconds (a week)";
    // A week is 7 × 24 = 168 hours, so 169h is the smallest whole-hour value refused.
    QTest::newRow("battery wait beyond a week")
        << QStringList{"--defer-on-battery=169h"} << 2 << "^$"
        << "norvo-scheduled-scan: --defer-on-battery takes at most 168h (a week)";
    QTest::newRow("battery wait is no duration")
        << QStringList{"--defer-on-battery=soon"} << 2 << "^$"
        << "norvo-scheduled-scan: --defer-on-battery takes a duration such as 2h, 90min or 45s";
    QTest::newRow("update wait beyond a week")
        << QStringList{"--update-first=169h"} << 2 << "^$"
        << "norvo-scheduled-scan: --update-first takes at most 168h (a week)";
    QTest::newRow("update wait is no duration")
        << QStringList{"--update-first=soon"} << 2 << "^$"
        << "norvo-scheduled-scan: --update-first takes a duration such as 15min, 1h or 90s";
    // The bare form is an option of the scan as much as the one with a value.
    QTest::newRow("bare update with show")
        << QStringList{"--show-schedule", "--update-first"} << 2 << "^$"
        << "norvo-scheduled-scan: --update-first goes with a scan, not with --show-schedule";
    QTest::newRow("path without --set-schedule")
        << QStringList{"/srv"} << 2 << "^$"
        << "norvo-scheduled-scan: paths and --include options go with --set-schedule";
    // What would be ignored is refused: nothing is shown, stored or scanned.
    QTest::newRow("show and set")
        << QStringList{"--show-schedule", "--set-schedule", "full"} << 2 << "^$"
        << "norvo-scheduled-scan: --show-schedule and --set-schedule exclude each other";
    // The separate form and the "=" form count as the same option given twice.
    QTest::newRow("set twice") << QStringList{"--set-schedule", "full", "--set-schedule=express"}
                               << 2 << "^$"
                               << "norvo-scheduled-scan: --set-schedule is given more than once";
    // The "=5" form and the value "9" as its own argument are still two uses of one option.
    QTest::newRow("wait twice")
        << QStringList{"--wait-for-daemons=5", "--wait-for-daemons", "9"} << 2 << "^$"
        << "norvo-scheduled-scan: --wait-for-daemons is given more than once";
    // A switch given twice would otherwise run a scan as if given once.
    QTest::newRow("switch twice") << QStringList{"--exit-status", "--exit-status"} << 2 << "^$"
                                  << "norvo-scheduled-scan: --exit-status is given more than once";
    QTest::newRow("command twice")
        << QStringList{"--show-schedule", "--show-schedule"} << 2 << "^$"
        << "norvo-scheduled-scan: --show-schedule is given more than once";
    // The repeat is caught even with another include option between the two.
    QTest::newRow("include twice")
        << QStringList{"--set-schedule=custom", "--include-user", "--include-system",
                       "--include-user"}
        << 2 << "^$"
        << "norvo-scheduled-scan: --include-user is given more than once";
    // Two names of one option are that option twice.
    QTest::newRow("help by both names") << QStringList{"-h", "--help"} << 2 << "^$"
                                        << "norvo-scheduled-scan: --help is given more than once";
    QTest::newRow("run option with show")
        << QStringList{"--show-schedule", "--exit-status"} << 2 << "^$"
        << "norvo-scheduled-scan: --exit-status goes with a scan, not with --show-schedule";
    QTest::newRow("run option with set")
        << QStringList{"--defer-on-battery=2h", "--set-schedule", "full"} << 2 << "^$"
        << "norvo-scheduled-scan: --defer-on-battery goes with a scan, not with --set-schedule";
    QTest::newRow("show and sync")
        << QStringList{"--sync-timer", "--show-schedule"} << 2 << "^$"
        << "norvo-scheduled-scan: --show-schedule and --sync-timer exclude each other";
    QTest::newRow("run option with sync")
        << QStringList{"--sync-timer", "--if-scheduled"} << 2 << "^$"
        << "norvo-scheduled-scan: --if-scheduled goes with a scan, not with --sync-timer";
    // The non-empty path "/srv" before it does not save the row: the empty one alone refuses the
    // command.
    QTest::newRow("empty path") << QStringList{"--set-schedule", "custom", "/srv", ""} << 2 << "^$"
                                << "norvo-scheduled-scan: an empty path names no file";
}

// A scripted configuration daemon stands ready only to show that nobody connects to it. Each row
// must end normally with its code, its output and its stderr line, and leave no trace on disk.
void TestRunOptions::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);

    ConfigdScript script;
    script.fcPath = path("fc");
    ScriptedPeer configd(path("configd"), configdResponder(script));
    RunnerProcess runner(path("home"));
    runner.start(QFile::encodeName(configd.path()), arguments);
    const auto result = runner.finish();

    // A normal exit, not a crash or a kill after a timeout.
    QVERIFY(result.ended && result.exitStatus == QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(QRegularExpression(out).match(QString::fromUtf8(result.out)).hasMatch(),
             result.out.constData());
    // An empty error column demands no stderr lines at all, not just the absence of one line.
    if (error.isEmpty()) {
        QCOMPARE(result.lines, QStringList());
    } else {
        QVERIFY2(result.lines.contains(error), qPrintable(result.log()));
    }
    // Nothing was run: no daemon was asked and no result was written.
    QCOMPARE(configd.connections(), 0);
    // Neither a result file nor the settings file exists afterwards, so even refused
    // --set-schedule rows stored nothing.
    QVERIFY(!QFile::exists(runner.resultFile()));
    QVERIFY(!QFile::exists(QDir(path("home")).filePath("config/norvo/norvo-gui.conf")));
}

void TestRunOptions::scheduleThroughTheBinary_data()
{
    QTest::addColumn<QStringList>("arguments"); // after --set-schedule; %1 is a folder of the test
    QTest::addColumn<QString>("scanType");
    QTest::addColumn<QStringList>("lastTargets"); // what the Target lines end with
    QTest::addColumn<bool>("bootRecords");
    QTest::addColumn<bool>("processes");

    // Express and full schedules include boot records and running processes.
    QTest::newRow("express") << QStringList{"express"} << "ExpressScan" << kUserPaths << true
                             << true;
    QTest::newRow("full") << QStringList{"full"} << "FullScan" << QStringList{"/"} << true << true;
    // Custom paths go in sorted order after the user's folders, whatever the command line's.
    QTest::newRow("custom") << QStringList{"custom", "--include-user", "--include-boot-records",
                                           "%1/zeta",
                                           QString::fromUtf8("%1/donn\xc3\xa9"
                                                             "es")}
                            << "CustomScan"
                            << kUserPaths + QStringList{QString::fromUtf8("%1/donn\xc3\xa9"
                                                                          "es"),
                                                        "%1/zeta"}
                            << true << false;
}

// Seeds the front-end's own settings, sets the schedule, shows it, and then runs a real scan
// against scripted daemons. The requested paths must equal the shown targets, and the settings
// outside the schedule must stay byte for byte as they were.
void TestRunOptions::scheduleThroughTheBinary()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, scanType);
    QFETCH(QStringList, lastTargets);
    QFETCH(bool, bootRecords);
    QFETCH(bool, processes);

    const QString folder = path("targets");
    // "%1" becomes this row's folder in the arguments and the expected targets alike, so the
    // non-ASCII name "données" reaches the binary as a real path.
    for (QString& argument : arguments) {
        argument = argument.replace("%1", folder);
    }
    for (QString& target : lastTargets) {
        target = target.replace("%1", folder);
    }
    const QString home = path("home");
    const QString settingsFile = QDir(home).filePath("config/norvo/norvo-gui.conf");
    {
        // What the front-end keeps beside the schedule.
        QSettings frontEnd(settingsFile, QSettings::IniFormat);
        // Keys of other groups, including a time and a binary value whose stored form QSettings
        // chooses; setting the schedule must not rewrite them.
        frontEnd.setValue("ES/Host", "es.example");
        frontEnd.setValue("Scan/ExcludedPaths",
                          QStringList{"/proc", QString::fromUtf8("/srv/\xc3\xa9")});
        frontEnd.setValue("Scan/ScheduleTime", QTime(3, 30));
        frontEnd.setValue("Window/state", QByteArray("\x00\x01\xff", 3));
    }
    const QList<QByteArray> besideBefore = linesBesideSchedule(settingsFile);
    // A non-empty list keeps the comparison after the set from passing trivially.
    QVERIFY(!besideBefore.isEmpty());

    RunnerProcess setter(home);
    // "absent" as the daemon path: setting and showing never connect to ConfigD.
    setter.start("absent", QStringList{"--set-schedule"} + arguments);
    const auto set = setter.finish();
    QVERIFY2(set.endedInOrder(), qPrintable(set.log()));
    QCOMPARE(linesBesideSchedule(settingsFile), besideBefore);

    RunnerProcess shower(home);
    shower.start("absent", {"--show-schedule"});
    const auto show = shower.finish();
    QVERIFY2(show.endedInOrder(), qPrintable(show.log()));
    // No user service manager answers this runner, and the setter says so before the schedule.
    QCOMPARE("No user service manager answers: the timer takes the schedule when the manager next "
             "starts\n" +
                 show.out,
             set.out);
    // Exactly one scan type line, naming the chosen type.
    QCOMPARE(linesWith(show.out, "Scan type: "), QStringList{"Scan type: " + scanType});
    QStringList targets = linesWith(show.out, "Target: ");
    for (QString& target : targets) {
        // Strips the eight characters of "Target: ", leaving the bare path.
        target.remove(0, int(qstrlen("Target: ")));
    }
    // Only the tail must equal the expected targets; all the shown targets, earlier ones included,
    // must still match the run's request below.
    QVERIFY2(targets.size() >= lastTargets.size() &&
                 targets.mid(targets.size() - lastTargets.size()) == lastTargets,
             show.out.constData());
    const auto yesNo = [](bool value) { return QString(value ? "yes" : "no"); };
    QCOMPARE(linesWith(show.out, "Boot records: "),
             QStringList{"Boot records: " + yesNo(bootRecords)});
    QCOMPARE(linesWith(show.out, "Running processes: "),
             QStringList{"Running processes: " + yesNo(processes)});

    // A real run asks for the same targets, in the same order.
    ConfigdScript script;
    script.fcPath = path("fc");
    ScriptedPeer configd(path("configd"), configdResponder(script));
    ScriptedPeer filecheck(script.fcPath, fcResponder(FcScript::RunsScan));
    RunnerProcess runner(home);
    runner.start(QFile::encodeName(configd.path()));
    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QCOMPARE(run.lines.last(), kScriptSummary);
    const QList<QByteArray> toFc = filecheck.received();
    // Filecheck receives two messages, and the second must be the scan request.
    QCOMPARE(toFc.size(), 2);
    const auto scan = parsed<fc::ClientMessage>(toFc[1]);
    QCOMPARE(scan.tag(), fc::ClientMessage::START_SCAN_REQUEST);
    QStringList requested;
    // The paths are decoded with QFile::decodeName, so "données" compares equal to the shown
    // target.
    for (const std::string& included : scan.scan_request().included_path()) {
        requested << QFile::decodeName(QByteArray::fromStdString(included));
    }
    QCOMPARE(requested, targets);
    // Boot records count as requested when at least one boot device path is sent.
    QCOMPARE(scan.scan_request().boot_dev_path_size() > 0, bootRecords);
    QCOMPARE(scan.scan_request().scan_processes(), processes);
}

void TestRunOptions::commandsRefuseAFifo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("show") << QStringList{"--show-schedule"};
    QTest::newRow("set") << QStringList{"--set-schedule", "full"};
    QTest::newRow("sync") << QStringList{"--sync-timer"};
}

// Opened as the settings file, a FIFO would keep the command waiting for a writer for ever.
void TestRunOptions::commandsRefuseAFifo()
{
    QFETCH(QStringList, arguments);

    const QString home = path("home");
    const QString settingsFile = QDir(home).filePath("config/norvo/norvo-gui.conf");
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile).path()));
    // A FIFO where the settings file belongs; mkfifo returns 0 when it was made.
    QCOMPARE(::mkfifo(QFile::encodeName(settingsFile).constData(), 0600), 0);

    RunnerProcess runner(home);
    runner.start("absent", arguments);
    // The five-second bound ends the test if a command does block on the FIFO.
    const auto result = runner.finish(5000);
    QVERIFY2(result.ended && result.exitStatus == QProcess::NormalExit, qPrintable(result.log()));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(
        result.lines.contains(
            QStringLiteral("The settings file \"%1\" is not a regular file").arg(settingsFile)),
        qPrintable(result.log()));
    QCOMPARE(result.out, QByteArray());
    // lstat confirms that the FIFO is neither removed nor replaced by a regular file.
    struct stat status;
    QVERIFY(::lstat(QFile::encodeName(settingsFile).constData(), &status) == 0 &&
            S_ISFIFO(status.st_mode));
}

void TestRunOptions::waitsForLateConfigd()
{
    const QString configdPath = path("configd");
    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    // The socket does not exist yet, so the run enters its wait at once.
    runner.start(QFile::encodeName(configdPath), {"--wait-for-daemons=10"});
    QVERIFY(runner.waitForLine(QStringLiteral("ConfigD is not listening at \"%1\" yet, the run "
                                              "waits up to 10 s for it")
                                   .arg(configdPath)));
    // Past the first retry: the second one finds the daemon.
    QThread::msleep(1500);
    ConfigdScript script;
    script.fcPath = path("fc");
    // Created only after the first retry, so the run must find the socket on a later attempt.
    ScriptedPeer configd(configdPath, configdResponder(script));
    ScriptedPeer filecheck(script.fcPath, fcResponder(FcScript::RunsScan));

    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    // The wait is one line when it begins and one when it ends: no socket error per attempt.
    QCOMPARE(run.lines.mid(0, 3),
             (QStringList{QStringLiteral("ConfigD is not listening at \"%1\" yet, the run waits "
                                         "up to 10 s for it")
                              .arg(configdPath),
                          "ConfigD is listening now, the run goes on", "ConfigD is connected"}));
    QCOMPARE(run.lines.last(), kScriptSummary);
    // Two messages reach filecheck, the second being the scan request: the late start leads to a
    // full run.
    QVERIFY(filecheck.received().size() == 2);
    QCOMPARE(parsed<fc::ClientMessage>(filecheck.received()[1]).tag(),
             fc::ClientMessage::START_SCAN_REQUEST);
}

void TestRunOptions::configdNeverAppears()
{
    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    QElapsedTimer elapsed;
    elapsed.start();
    // A two-second bound with --exit-status, so giving up must end with exit code 2.
    runner.start(QFile::encodeName(path("configd")), {"--wait-for-daemons=2", "--exit-status"});
    const auto run = runner.finish();
    const qint64 ms = elapsed.elapsed();
    QVERIFY2(run.ended && run.exitCode == 2, qPrintable(run.log()));
    // The socket's error comes once, when the wait has given up, and then in words.
    QCOMPARE(run.lines,
             (QStringList{QStringLiteral("ConfigD is not listening at \"%1\" yet, the run waits "
                                         "up to 2 s for it")
                              .arg(path("configd")),
                          "ConfigD did not appear within 2 s",
                          "Error =  QLocalSocket::ServerNotFoundError",
                          QStringLiteral("Cannot connect to ConfigD at \"%1\": no such socket")
                              .arg(path("configd")),
                          "ConfigD connection problem"}));
    // The run waits about the full two seconds, with 100 ms of slack for timer granularity, and
    // gives up well before five.
    QVERIFY2(ms >= 1900 && ms < 5000, qPrintable(QString::number(ms)));
}

void TestRunOptions::stopDuringTheWait()
{
    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    // Sixty seconds is far beyond the test, so only the signal can end the wait.
    runner.start(QFile::encodeName(path("configd")), {"--wait-for-daemons=60"});
    QVERIFY(runner.waitForLine("ConfigD is not listening at"));
    // Inside the second pause, which lasts two seconds.
    QThread::msleep(1200);
    QElapsedTimer elapsed;
    elapsed.start();
    runner.sendSignal(SIGTERM);
    // One second, shorter than the two-second pause, so the signal must interrupt the pause rather
    // than wait for its end.
    QVERIFY2(runner.hasEnded(1000), qPrintable(QString::number(elapsed.elapsed())));
    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QCOMPARE(run.lines.last(), "Scheduled scan stopped by SIGTERM before the scan was requested");
}

void TestRunOptions::deferOnBattery_data()
{
    QTest::addColumn<QString>("bound");
    QTest::addColumn<bool>("mainsReturns");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("mains power returns")
        << "10s" << true
        << QStringList{"Running on battery: the scan waits for mains power, at most 10s",
                       "On mains power again, the scan starts"};
    QTest::newRow("stays on battery")
        << "1s" << false
        << QStringList{"Running on battery: the scan waits for mains power, at most 1s",
                       "Still on battery after 1s, the scan starts anyway"};
}

// The run must report battery power, wait without touching the daemons, and then start, because
// mains returned or the bound ran out, before it connects to ConfigD.
void TestRunOptions::deferOnBattery()
{
    QFETCH(QString, bound);
    QFETCH(bool, mainsReturns);
    QFETCH(QStringList, lines);

    PrivateBus bus;
    // Skipped, not failed, where no private dbus-daemon can run.
    if (!bus.isRunning()) {
        QSKIP(qPrintable("dbus-daemon cannot start: " + bus.error()));
    }
    UPowerStandIn upower(bus.address(), true);
    QVERIFY2(upower.isReady(), qPrintable(upower.error()));
    ConfigdScript script;
    script.fcPath = path("fc");
    ScriptedPeer configd(path("configd"), configdResponder(script));
    ScriptedPeer filecheck(script.fcPath, fcResponder(FcScript::RunsScan));

    RunnerProcess runner(path("home"));
    runner.writeSchedule({}, {{"/srv", true}});
    runner.setSystemBus(bus.address());
    runner.start(QFile::encodeName(configd.path()), {"--defer-on-battery=" + bound});
    QVERIFY(runner.waitForLine(lines[0]));
    // Nothing is asked of the daemons while the run waits.
    QCOMPARE(configd.connections(), 0);
    if (mainsReturns) {
        upower.setOnBattery(false);
    }
    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QStringList said = run.lines;
    // Keeps only the expected lines, in their order and with any repeats, so the comparison shows
    // each appears once and in order.
    said.removeIf([&lines](const QString& line) { return !lines.contains(line); });
    QCOMPARE(said, lines);
    // The wait ends before the run connects.
    QVERIFY(run.lines.indexOf(lines[1]) < run.lines.indexOf("ConfigD is connected"));
    QCOMPARE(run.lines.last(), kScriptSummary);
}

QTEST_GUILESS_MAIN(TestRunOptions)
#include "tst_runoptions.moc"
