// Names and values from outside (the settings file, the environment, a daemon's answer) show in
// the one escape wherever a line names them: one value is one line, however it was chosen to
// look, and a long one is cut with its mark.

#include "DaemonConnector.h"
#include "EscapedName.h"
#include "ScanSchedule.h"
#include "ScheduleCommand.h"
#include "Settings.h"
#include "SystemdTimer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

class TestForgedLines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void dayWarning_data() { values(); }
    void dayWarning();
    void connectFailure_data() { values(); }
    void connectFailure();
    void showSchedule_data() { values(); }
    void showSchedule();

private:
    // One table for every place: a value as it comes, and as a line must show it.
    static void values();

    QTemporaryDir m_config;
    // Tests never reach the machine's own session bus: this one is not connected.
    const SystemdTimer m_timer{BoundedBus(QString()), 0};
};

void TestForgedLines::values()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a forged target") << "/srv/x\nTarget: /etc"
                                     << "/srv/x\\nTarget: /etc";
    QTest::newRow("a forged closing line") << "/srv/x\r\nScheduled scan finished: task 7"
                                           << "/srv/x\\r\\nScheduled scan finished: task 7";
    QTest::newRow("terminal escape") << "/srv/\x1b[2Jx"
                                     << "/srv/\\x1b[2Jx";
    QTest::newRow("direction override")
        << QString::fromUtf8("/srv/a\u202eb") << "/srv/a\\xe2\\x80\\xaeb";
    QTest::newRow("a backslash that looks like an escape") << "/srv/a\\nb"
                                                           << "/srv/a\\\\nb";
    QTest::newRow("longer than any name")
        << "/srv/" + QString(6000, 'a')
        << "/srv/" + QString(kMaxNameBytes - 5, 'a') + "... (name cut at 4096 bytes)";
}

void TestForgedLines::initTestCase()
{
    // Must precede the store's first use: QSettings resolves its file once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("norvo"));
    QCoreApplication::setApplicationName(QStringLiteral("norvo-gui"));
}

void TestForgedLines::init()
{
    Settings::instance().reset();
    Settings::instance().setValue(true, Settings::HasSchedule, Settings::Scan);
}

void TestForgedLines::dayWarning()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);

    Settings::instance().setValue(QStringList{value}, Settings::ScheduleDays, Settings::Scan);
    QCOMPARE(Settings::instance().sync(), QSettings::NoError);
    LogCapture log;
    QVERIFY(!ScanSchedule::read(Settings::instance()).isOn());
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList({"Ignoring the day \"" + shown +
                              "\" in Scan/ScheduleDays: days are 1 (Monday) to 7 (Sunday)",
                          "No day to run on in Scan/ScheduleDays: no scheduled scan runs"}));
}

// The path comes from NRV_PUBLIC_SOCKET or from the configuration daemon's answer.
void TestForgedLines::connectFailure()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);

    DaemonConnector connector;
    QLocalSocket socket;
    LogCapture log;
    QCOMPARE(connector.connect(socket, value, QStringLiteral("ConfigD")),
             DaemonConnector::Result::NotConnected);
    const QStringList warnings = log.lines(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    // What the socket said depends on the name: too long for a socket, or no such socket.
    const QString line = "Cannot connect to ConfigD at \"" + shown + "\": ";
    QVERIFY2(warnings[0].startsWith(line), qPrintable(warnings[0]));
    QVERIFY(!warnings[0].contains('\n') && !warnings[0].contains('\r'));
}

void TestForgedLines::showSchedule()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);

    Settings& settings = Settings::instance();
    settings.setValue(QStringLiteral("CustomScan"), Settings::ScheduleScanType, Settings::Scan);
    settings.setValue(QVariantMap{{"MBR", false}}, Settings::SchedulePersistentPaths,
                      Settings::Scan);
    settings.setValue(QVariantMap{{value, true}}, Settings::ScheduleCustomPaths, Settings::Scan);
    QCOMPARE(settings.sync(), QSettings::NoError);
    const ScheduleCommand command(m_timer, TimerDropIn(m_config.filePath("override.conf")));
    const auto show = [&command] {
        QString text;
        QString errors;
        QTextStream out(&text);
        QTextStream err(&errors);
        command.show(out, err);
        out.flush();
        return text.split('\n');
    };
    const QStringList lines = show();
    QCOMPARE(lines.filter(QRegularExpression("^Targets?:")), QStringList{"Target: " + shown});

    // The scan type is the settings' own text too.
    settings.setValue(value, Settings::ScheduleScanType, Settings::Scan);
    QCOMPARE(settings.sync(), QSettings::NoError);
    QCOMPARE(show().filter(QRegularExpression("^Scan type:")), QStringList{"Scan type: " + shown});
}

QTEST_GUILESS_MAIN(TestForgedLines)
#include "tst_forgedlines.moc"
