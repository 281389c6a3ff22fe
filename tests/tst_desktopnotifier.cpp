/*
 * Tests the desktop notification sent at the end of a scheduled run. Each test talks over a
 * private dbus-daemon to a NotificationStandIn that records every Notify call as a JSON object.
 * Each row pairs a RunReport with a Preferences value and states the single expected call, with
 * its icon, summary, body, hints, hint signatures and expiry, or states that no call is made. The
 * failure tests check that an unreachable bus, a missing service, an error reply or no reply each
 * yields exactly one debug line within a bounded time.
 */
#include "DesktopNotifier.h"
#include "EscapedName.h"
#include "NotificationStandIn.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <memory>

using Outcome = RunReport::Outcome;
using Preferences = DesktopNotifier::Preferences;
Q_DECLARE_METATYPE(RunReport)
Q_DECLARE_METATYPE(DesktopNotifier::Preferences)
Q_DECLARE_METATYPE(NotificationStandIn::Answer)

namespace {
// Value-initialised preferences. The rows using it expect only an urgency hint, with neither a
// sound name nor suppress-sound.
constexpr Preferences kUnconfigured{};
// kSoundOn and kSoundOff differ only in the third field. With it set, the rows expect a
// "sound-name" hint; with it clear, they expect "suppress-sound".
constexpr Preferences kSoundOn{true, true, true};
constexpr Preferences kSoundOff{true, true, false};
// Differs from kSoundOn only in the second field; with it clear, no Notify call is made at all.
constexpr Preferences kHidden{true, false, true};
// The front-end's own switches: "show pop-ups" and "play sounds" off.
constexpr Preferences kNoPopUps{true, true, true, false, true};
constexpr Preferences kFrontEndSilent{true, true, true, true, false};
// First field clear like kUnconfigured, with the fifth clear as well. The failure row using it
// still expects "suppress-sound".
constexpr Preferences kUnconfiguredSilent{false, true, false, true, false};
// Long enough for a loaded machine's bus round trip, short enough to keep the tests quick.
constexpr int kShortWaitMs = 300;

// Builds a report with 5400 files scanned and `threats` entries. Entry i is `/home/u/f<i>.com`,
// found as EICAR-Test-File, reported with result Success, which renders as the body line
// "/home/u/f1.com: EICAR-Test-File, reported (Success)".
RunReport reportOf(Outcome outcome, int threats = 0)
{
    RunReport report;
    report.outcome = outcome;
    report.filesScanned = 5400;
    report.threatsFound = quint64(threats);
    for (int i = 1; i <= threats; ++i) {
        report.threats << RunReport::Threat{"/home/u/f" + QByteArray::number(i) + ".com",
                                            {QStringLiteral("EICAR-Test-File")},
                                            QStringLiteral("reported"),
                                            QStringLiteral("Success")};
    }
    return report;
}

QJsonObject callOf(const QString& icon, const QString& summary, const QString& body,
                   const QJsonObject& hints, const QJsonObject& signatures, int expire = -1)
{
    return {{"app_name", "norvo-scheduled-scan"},
            {"replaces_id", 0},
            {"app_icon", icon},
            {"summary", summary},
            {"body", body},
            {"actions", QJsonArray()},
            {"hints", hints},
            {"hintSignatures", signatures},
            {"expire_timeout", expire}};
}

// Urgency 1 is the value every failure row expects; kByte is the matching signature when it is the
// only hint.
const QJsonObject kNormal{{"urgency", 1}};
const QJsonObject kByte{{"urgency", "y"}};
} // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void notificationPerOutcome_data();
    void notificationPerOutcome();
    void noNotification_data();
    void noNotification();
    void plainTextServerGetsFileNamesUnescaped();
    void busFailureIsOneDebugLine_data();
    void busFailureIsOneDebugLine();
    void noSessionBusIsOneDebugLine();

private:
    // One bus for the whole test case, started in initTestCase and shared by every test.
    std::unique_ptr<PrivateBus> m_bus;
};

void TestDesktopNotifier::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    if (!m_bus->isRunning()) {
        // Skips every test rather than failing them where no dbus-daemon can be run.
        QSKIP(qPrintable("dbus-daemon cannot start: " + m_bus->error()));
    }
}

void TestDesktopNotifier::notificationPerOutcome_data()
{
    QTest::addColumn<RunReport>("report");
    QTest::addColumn<Preferences>("preferences");
    QTest::addColumn<QJsonObject>("expected");

    // Threat rows use the warning icon and urgency 2. With sound on, the sound name is the same
    // "dialog-warning".
    QTest::newRow("threats, sound on")
        << reportOf(Outcome::Finished, 2) << kSoundOn
        << callOf("dialog-warning", "Scheduled scan: 2 threats found",
                  "/home/u/f1.com: EICAR-Test-File, reported (Success)\n"
                  "/home/u/f2.com: EICAR-Test-File, reported (Success)",
                  {{"urgency", 2}, {"sound-name", "dialog-warning"}},
                  {{"urgency", "y"}, {"sound-name", "s"}}, 0);

    // Six threats are listed but eight are counted. The summary uses the count (8), and the body
    // shows the first five threats, then "and 3 more", which is 8 − 5.
    RunReport many = reportOf(Outcome::Finished, 6);
    // Markup characters in a name are escaped in the body (`<b>&` becomes `&lt;b&gt;&amp;`). A
    // second name is joined to the first with ", ".
    many.threats[0].file = "/home/u/<b>&.com";
    many.threats[0].names << QStringLiteral("Other");
    many.threatsFound = 8;
    QTest::newRow("more than five, markup, sound off")
        << many << kSoundOff
        << callOf("dialog-warning", "Scheduled scan: 8 threats found",
                  "/home/u/&lt;b&gt;&amp;.com: EICAR-Test-File, Other, reported (Success)\n"
                  "/home/u/f2.com: EICAR-Test-File, reported (Success)\n"
                  "/home/u/f3.com: EICAR-Test-File, reported (Success)\n"
                  "/home/u/f4.com: EICAR-Test-File, reported (Success)\n"
                  "/home/u/f5.com: EICAR-Test-File, reported (Success)\n"
                  "and 3 more",
                  {{"urgency", 2}, {"suppress-sound", true}},
                  {{"urgency", "y"}, {"suppress-sound", "b"}}, 0);

    QTest::newRow("threats, the front-end's sounds off")
        << reportOf(Outcome::Finished, 1) << kFrontEndSilent
        << callOf("dialog-warning", "Scheduled scan: 1 threat found",
                  "/home/u/f1.com: EICAR-Test-File, reported (Success)",
                  {{"urgency", 2}, {"suppress-sound", true}},
                  {{"urgency", "y"}, {"suppress-sound", "b"}}, 0);
    QTest::newRow("failure, the front-end's sounds off before the configuration")
        << reportOf(Outcome::NotStarted) << kUnconfiguredSilent
        << callOf("dialog-error", "Scheduled scan could not start",
                  "The Norvo anti-virus service is not running or did not answer.",
                  {{"urgency", 1}, {"suppress-sound", true}},
                  {{"urgency", "y"}, {"suppress-sound", "b"}});

    // A name is one line of the body, however it was made, and no line is unbounded.
    RunReport odd = reportOf(Outcome::Finished, 2);
    // A newline, an escape byte and a non-UTF-8 byte appear in the body as the literal text `\n`,
    // `\x1b` and `\xff`. The fake summary therefore stays inside the first line.
    odd.threats[0].setFile("/tmp/x\nScheduled scan: no threats found\x1b[0m\xff");
    // A name longer than the name limit produces a line of kMaxLineChars − 3 'a's followed by
    // "...". The line is capped as a whole, so the ": EICAR-Test-File, …" tail is cut off too.
    odd.threats[1].setFile(QByteArray(kMaxNameBytes + 10, 'a'));
    QTest::newRow("odd and long names")
        << odd << kSoundOff
        << callOf("dialog-warning", "Scheduled scan: 2 threats found",
                  "/tmp/x\\nScheduled scan: no threats found\\x1b[0m\\xff: EICAR-Test-File, "
                  "reported (Success)\n" +
                      QString(DesktopNotifier::kMaxLineChars - 3, 'a') + "...",
                  {{"urgency", 2}, {"suppress-sound", true}},
                  {{"urgency", "y"}, {"suppress-sound", "b"}}, 0);

    // Until the configuration arrives the sound is the desktop's choice.
    QTest::newRow("one threat, before the configuration")
        << reportOf(Outcome::Finished, 1) << kUnconfigured
        << callOf("dialog-warning", "Scheduled scan: 1 threat found",
                  "/home/u/f1.com: EICAR-Test-File, reported (Success)", {{"urgency", 2}}, kByte,
                  0);
    // Threats found before the connection dropped keep the warning icon. The lost connection is
    // added as a further body line.
    QTest::newRow("threats, then the connection lost")
        << reportOf(Outcome::ConnectionLost, 1) << kSoundOn
        << callOf("dialog-warning", "Scheduled scan: 1 threat found",
                  "/home/u/f1.com: EICAR-Test-File, reported (Success)\n"
                  "The connection to the Norvo anti-virus service was lost.",
                  {{"urgency", 2}, {"sound-name", "dialog-warning"}},
                  {{"urgency", "y"}, {"sound-name", "s"}}, 0);
    // A clean run uses urgency 0, a transient hint and the default expiry, and the body gives the
    // file count.
    QTest::newRow("clean") << reportOf(Outcome::Finished) << kSoundOn
                           << callOf("dialog-information", "Scheduled scan: no threats found",
                                     "5400 files scanned.", {{"urgency", 0}, {"transient", true}},
                                     {{"urgency", "y"}, {"transient", "b"}});
    // A scan with old bases may have missed what new ones know: the user is told.
    const QString oldBases = QStringLiteral(
        "The virus bases could not be updated first: the scan used them as they were.");
    // A successful update adds nothing to the body, the same as a report with no update record.
    RunReport updated = reportOf(Outcome::Finished);
    updated.update = UpdateRecord();
    updated.update->outcome = UpdateRecord::Outcome::Updated;
    QTest::newRow("clean, bases updated")
        << updated << kSoundOn
        << callOf("dialog-information", "Scheduled scan: no threats found", "5400 files scanned.",
                  {{"urgency", 0}, {"transient", true}}, {{"urgency", "y"}, {"transient", "b"}});
    // A failed update appends the old-bases sentence to the body.
    RunReport failedUpdate = reportOf(Outcome::Finished);
    failedUpdate.update = UpdateRecord();
    failedUpdate.update->outcome = UpdateRecord::Outcome::Failed;
    QTest::newRow("clean, update failed")
        << failedUpdate << kSoundOn
        << callOf("dialog-information", "Scheduled scan: no threats found",
                  "5400 files scanned.\n" + oldBases, {{"urgency", 0}, {"transient", true}},
                  {{"urgency", "y"}, {"transient", "b"}});
    // An update record whose outcome was never set also gets the old-bases sentence; only an
    // Updated outcome leaves it out.
    RunReport noResult = reportOf(Outcome::Finished, 1);
    noResult.update = UpdateRecord();
    QTest::newRow("threats, no update result")
        << noResult << kUnconfigured
        << callOf("dialog-warning", "Scheduled scan: 1 threat found",
                  "/home/u/f1.com: EICAR-Test-File, reported (Success)\n" + oldBases,
                  {{"urgency", 2}}, kByte, 0);
    QTest::newRow("not started")
        << reportOf(Outcome::NotStarted) << kUnconfigured
        << callOf("dialog-error", "Scheduled scan could not start",
                  "The Norvo anti-virus service is not running or did not answer.", kNormal, kByte);
    // With the schedule marked unusable, a NotStarted report gets the schedule sentence instead of
    // the service sentence.
    RunReport unusable = reportOf(Outcome::NotStarted);
    unusable.scheduleUnusable = true;
    QTest::newRow("not started, the schedule unusable")
        << unusable << kUnconfigured
        << callOf("dialog-error", "Scheduled scan could not start",
                  "The scan schedule in your settings cannot be used; the log of the run tells "
                  "why.",
                  kNormal, kByte);
    // For Refused and Forbidden, kSoundOn adds no sound hint: these rows expect only the urgency
    // hint.
    QTest::newRow("refused") << reportOf(Outcome::Refused) << kSoundOn
                             << callOf("dialog-error", "Scheduled scan could not start",
                                       "The Norvo anti-virus service refused to start the scan.",
                                       kNormal, kByte);
    QTest::newRow("forbidden") << reportOf(Outcome::Forbidden) << kSoundOn
                               << callOf("dialog-error", "Scheduled scan could not start",
                                         "Scans are not allowed by your central protection server.",
                                         kNormal, kByte);
    // Connection lost with no threats is an error with its own summary; sound off still adds
    // "suppress-sound".
    QTest::newRow("connection lost")
        << reportOf(Outcome::ConnectionLost) << kSoundOff
        << callOf("dialog-error", "Scheduled scan did not finish",
                  "The connection to the Norvo anti-virus service was lost.",
                  {{"urgency", 1}, {"suppress-sound", true}},
                  {{"urgency", "y"}, {"suppress-sound", "b"}});
}

void TestDesktopNotifier::notificationPerOutcome()
{
    QFETCH(RunReport, report);
    QFETCH(Preferences, preferences);
    QFETCH(QJsonObject, expected);
    NotificationStandIn server(m_bus->address());
    QVERIFY2(server.isReady(), qPrintable(server.error()));

    LogCapture log;
    // A fresh notifier per row, pointed at the private bus. The row passes only if exactly one
    // call arrives and nothing is logged.
    DesktopNotifier(BoundedBus(m_bus->address())).notify(report, preferences);
    QCOMPARE(server.calls(), QList<QJsonObject>{expected});
    QCOMPARE(log.lines(), QStringList());
}

void TestDesktopNotifier::noNotification_data()
{
    QTest::addColumn<RunReport>("report");
    QTest::addColumn<Preferences>("preferences");

    // A stopped run sends nothing, even with a threat in the report and sound on.
    QTest::newRow("stopped") << reportOf(Outcome::Stopped, 1) << kSoundOn;
    QTest::newRow("notifications off, threats") << reportOf(Outcome::Finished, 1) << kHidden;
    QTest::newRow("notifications off, not started") << reportOf(Outcome::NotStarted) << kHidden;
    QTest::newRow("the front-end's pop-ups off, threats")
        << reportOf(Outcome::Finished, 1) << kNoPopUps;
    QTest::newRow("the front-end's pop-ups off, not started")
        << reportOf(Outcome::NotStarted) << kNoPopUps;
}

void TestDesktopNotifier::noNotification()
{
    QFETCH(RunReport, report);
    QFETCH(Preferences, preferences);
    NotificationStandIn server(m_bus->address());
    QVERIFY2(server.isReady(), qPrintable(server.error()));

    LogCapture log;
    DesktopNotifier(BoundedBus(m_bus->address())).notify(report, preferences);
    QCOMPARE(server.calls(), QList<QJsonObject>());
    QCOMPARE(log.lines(), QStringList());
}

void TestDesktopNotifier::plainTextServerGetsFileNamesUnescaped()
{
    // The third argument is false here, and the expected body carries `<b>&` unescaped, where the
    // markup row escapes it.
    NotificationStandIn server(m_bus->address(), NotificationStandIn::Answer::Id, false);
    QVERIFY2(server.isReady(), qPrintable(server.error()));
    RunReport report = reportOf(Outcome::Finished, 1);
    report.threats[0].file = "/home/u/<b>&.com";

    DesktopNotifier(BoundedBus(m_bus->address())).notify(report, kSoundOn);
    QCOMPARE(server.calls().value(0).value("body"),
             QJsonValue("/home/u/<b>&.com: EICAR-Test-File, reported (Success)"));
}

void TestDesktopNotifier::busFailureIsOneDebugLine_data()
{
    QTest::addColumn<bool>("serve");
    QTest::addColumn<NotificationStandIn::Answer>("answer");
    QTest::addColumn<QString>("line");

    QTest::newRow("no notification service")
        << false << NotificationStandIn::Answer::Id
        << "Desktop notification not shown: org.freedesktop.DBus.Error.ServiceUnknown: The name "
           "org.freedesktop.Notifications was not provided by any .service files";
    QTest::newRow("error answer") << true << NotificationStandIn::Answer::Error
                                  << "Desktop notification not shown: "
                                     "org.freedesktop.DBus.Error.Failed: The stand-in refuses "
                                     "notifications";
    QTest::newRow("never answers")
        << true << NotificationStandIn::Answer::Never
        << "Desktop notification not shown: org.freedesktop.DBus.Error.NoReply: Did not receive "
           "a reply. Possible causes include: the remote application did not send a reply, the "
           "message bus security policy blocked the reply, the reply timeout expired, or the "
           "network connection was broken.";
}

void TestDesktopNotifier::busFailureIsOneDebugLine()
{
    QFETCH(bool, serve);
    QFETCH(NotificationStandIn::Answer, answer);
    QFETCH(QString, line);
    std::unique_ptr<NotificationStandIn> server;
    if (serve) {
        server = std::make_unique<NotificationStandIn>(m_bus->address(), answer);
        QVERIFY2(server->isReady(), qPrintable(server->error()));
    }

    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();
    // The notifier is given a short wait. Finishing within twice that wait shows that a server
    // which never answers does not block the run for longer.
    DesktopNotifier(BoundedBus(m_bus->address()), kShortWaitMs)
        .notify(reportOf(Outcome::Finished, 1), kSoundOn);
    QVERIFY2(elapsed.elapsed() < 2 * kShortWaitMs, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(log.lines(), QStringList{line});
}

void TestDesktopNotifier::noSessionBusIsOneDebugLine()
{
    // A bus address whose socket path does not exist, so the connection itself fails before any
    // call is made.
    const BoundedBus noBus(QStringLiteral("unix:path=/nonexistent/bus"));
    LogCapture log;
    DesktopNotifier(noBus).notify(reportOf(Outcome::Finished), kSoundOn);
    // The line includes the reason the bus connection failed.
    QCOMPARE(log.lines(), QStringList{"Desktop notification not shown: no session bus: "
                                      "Failed to connect to socket /nonexistent/bus: No such "
                                      "file or directory"});
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
