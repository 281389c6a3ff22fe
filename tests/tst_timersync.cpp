#include "BusServiceProcess.h"
#include "PrivateBus.h"
#include "ScanSchedule.h"
#include "TimerSync.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// Long enough for a loaded machine's bus round trip, short enough to keep the tests quick.
constexpr int kWaitMs = 5000;
} // namespace

class TestTimerSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedReloadIsDoneAgain();

private:
    std::unique_ptr<PrivateBus> m_bus;
};

void TestTimerSync::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    if (!m_bus->isRunning()) {
        QSKIP(qPrintable("dbus-daemon cannot start: " + m_bus->error()));
    }
}

// A manager that refused to reload still runs the timer on its older file: every sync has it
// reload until it has taken the file, and only then reports the timer as unchanged.
void TestTimerSync::refusedReloadIsDoneAgain()
{
    const QTemporaryDir dir;
    const QString path = dir.filePath("timer.d/override.conf");
    BusServiceProcess manager(
        QStringLiteral(NORVO_SYSTEMD_STANDIN),
        {"--address", m_bus->address(), "--drop-in", path, "--refuse-reloads", "2"});
    QVERIFY2(manager.isReady(), qPrintable(manager.error()));
    const SystemdTimer timer(BoundedBus(m_bus->address()), kWaitMs);
    const TimerSync sync(timer, TimerDropIn(path));
    const ScanSchedule schedule = ScanSchedule::weekly({1, 3}, QTime(7, 30));
    const QString runs = schedule.description();

    const struct
    {
        bool ok;
        QString message;
    } rounds[] = {
        {false, QStringLiteral("Timer file \"%1\" written, but the user service manager did not "
                               "take it: Reload failed: The stand-in refuses Reload")
                    .arg(path)},
        {false, QStringLiteral("The user service manager still runs the timer on older times than "
                               "its file \"%1\", and did not take it: Reload failed: The stand-in "
                               "refuses Reload")
                    .arg(path)},
        {true, "Timer updated: " + runs},
        {true, "Timer unchanged: " + runs},
    };
    for (const auto& round : rounds) {
        const TimerSync::Result result = sync.sync(schedule);
        QCOMPARE(result.message, round.message);
        QCOMPARE(result.ok, round.ok);
        QCOMPARE(timer.status().needsReload, !round.ok);
    }
}

QTEST_GUILESS_MAIN(TestTimerSync)
#include "tst_timersync.moc"
