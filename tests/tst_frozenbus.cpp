// A run through the real binary while a bus's daemon has frozen: its socket takes connections and
// never answers. The run waits for it no longer than its bound, and a stop ends the wait at once.

#include "DaemonScripts.h"
#include "SilentBus.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>

namespace {
// The notification's bound, one second, and the battery wait's, five, with room for a loaded
// machine.
constexpr qint64 kNotifyWithinMs = 3000;
constexpr qint64 kBatteryWithinMs = 8000;
// A stopped wait ends at once: no bound of the program is this short.
constexpr int kStopWithinMs = 500;

const QString kNotStarted = QStringLiteral("ConfigD connection problem");
const QString kStoppedBeforeRequest =
    QStringLiteral("Scheduled scan stopped by SIGTERM before the scan was requested");
} // namespace

class TestFrozenBus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void notificationWaitsItsBound();
    void stopEndsNotificationWait();
    void batteryWaitAsksWithinItsBound();
    void stopEndsBatteryWait();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFrozenBus::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// No configuration daemon: the run ends at once, and its notification waits for the session bus
// for its second, no longer, and says why nothing was shown.
void TestFrozenBus::notificationWaitsItsBound()
{
    const SilentBus bus;
    RunnerProcess runner(path("home"));
    runner.setSessionBus(bus.address());
    QElapsedTimer elapsed;
    elapsed.start();
    runner.start(QFile::encodeName(path("configd")));
    const auto run = runner.finish();
    QVERIFY2(elapsed.elapsed() < kNotifyWithinMs, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QVERIFY2(run.lines.contains("Desktop notification not shown: no session bus: " + bus.address() +
                                " accepts connections but does not answer"),
             qPrintable(run.log()));
    QCOMPARE(run.lines.last(), kNotStarted);
}

void TestFrozenBus::stopEndsNotificationWait()
{
    const SilentBus bus;
    RunnerProcess runner(path("home"));
    runner.setSessionBus(bus.address());
    runner.start(QFile::encodeName(path("configd")));
    QVERIFY(runner.waitForLine("Cannot connect to ConfigD"));
    // The run has ended and its notification is reaching for the bus.
    QVERIFY(bus.waitForCaller(kStopWithinMs * 10));
    QElapsedTimer elapsed;
    elapsed.start();
    runner.sendSignal(SIGTERM);
    QVERIFY2(runner.hasEnded(kStopWithinMs), qPrintable(QString::number(elapsed.elapsed())));
    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QVERIFY2(run.lines.contains("Desktop notification not shown: stopped while reaching "
                                "the session bus"),
             qPrintable(run.log()));
    // The run had ended before the stop: its line stays the one it had.
    QCOMPARE(run.lines.last(), kNotStarted);
}

// The battery gate asks UPower within its bound, the connection included, and then lets the run
// go on.
void TestFrozenBus::batteryWaitAsksWithinItsBound()
{
    const SilentBus bus;
    RunnerProcess runner(path("home"));
    runner.setSystemBus(bus.address());
    QElapsedTimer elapsed;
    elapsed.start();
    runner.start(QFile::encodeName(path("configd")), {"--defer-on-battery=1h"});
    const auto run = runner.finish();
    QVERIFY2(elapsed.elapsed() < kBatteryWithinMs, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    const QString line = "No battery information (no system bus: " + bus.address() +
                         " accepts connections but does not answer), the scan starts at once";
    QVERIFY2(run.lines.contains(line), qPrintable(run.log()));
    QVERIFY(run.lines.indexOf(line) < run.lines.indexOf(kNotStarted));
}

void TestFrozenBus::stopEndsBatteryWait()
{
    const SilentBus bus;
    RunnerProcess runner(path("home"));
    runner.setSystemBus(bus.address());
    runner.start(QFile::encodeName(path("configd")), {"--defer-on-battery=1h"});
    // Well inside the five seconds the gate gives the bus; the run says nothing before.
    QThread::msleep(500);
    QElapsedTimer elapsed;
    elapsed.start();
    runner.sendSignal(SIGTERM);
    QVERIFY2(runner.hasEnded(kStopWithinMs), qPrintable(QString::number(elapsed.elapsed())));
    const auto run = runner.finish();
    QVERIFY2(run.endedInOrder(), qPrintable(run.log()));
    QCOMPARE(run.lines.last(), kStoppedBeforeRequest);
    QVERIFY2(!run.log().contains("No battery information"), qPrintable(run.log()));
}

QTEST_GUILESS_MAIN(TestFrozenBus)
#include "tst_frozenbus.moc"
