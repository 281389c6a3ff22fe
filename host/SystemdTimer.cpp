/*
 * Talks to the user's systemd manager over D-Bus under one deadline per public call. status()
 * loads the timer unit by name, then reads unit and timer properties in an order where each answer
 * can settle the State. reloadAndRestart() refreshes the persistence stamp, then sends Reload and
 * TryRestartUnit. Both connect the BoundedBus first with the same deadline that then bounds every
 * method call, so a slow connection shortens the time left for the calls.
 */
#include "SystemdTimer.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <limits>
#include <utime.h>

namespace {

const char kService[] = "org.freedesktop.systemd1";
const char kManagerPath[] = "/org/freedesktop/systemd1";
const char kManager[] = "org.freedesktop.systemd1.Manager";
const char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
const char kTimerInterface[] = "org.freedesktop.systemd1.Timer";

QDBusMessage managerCall(const char* method)
{
    return QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
}

} // namespace

const char SystemdTimer::kUnit[] = "norvo-scheduled-scan.timer";

SystemdTimer::SystemdTimer(BoundedBus bus, int waitMs) : m_bus(std::move(bus)), m_waitMs(waitMs) {}

SystemdTimer::Status SystemdTimer::status() const
{
    Status status;
    // One deadline covers the connection and every later call: callTimeoutMs gives each call only
    // what is left of m_waitMs.
    const QDeadlineTimer deadline(m_waitMs);
    switch (m_bus.connect(deadline)) {
    case BoundedBus::Outcome::Connected:
        break;
    case BoundedBus::Outcome::Failed:
        status.problem = m_bus.problem();
        return status;
    // The Absent and Woken outcomes leave state NoManager with no problem text; only Failed
    // carries one.
    case BoundedBus::Outcome::Absent:
    case BoundedBus::Outcome::Woken:
        return status;
    }
    const QDBusConnection bus = m_bus.connection();
    const auto call = [&bus, &deadline](const QDBusMessage& message) {
        return bus.call(message, QDBus::Block, BoundedBus::callTimeoutMs(deadline));
    };
    QDBusMessage load = managerCall("LoadUnit");
    load << QString::fromLatin1(kUnit);
    const QDBusMessage loaded = call(load);
    // Any reply other than exactly one object path also leaves the state at NoManager.
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().size() != 1) {
        return status;
    }
    const QString unitPath = loaded.arguments().constFirst().value<QDBusObjectPath>().path();
    const auto property = [&call, &unitPath](const char* interface, const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, unitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QString::fromLatin1(interface) << QString::fromLatin1(name);
        const QDBusMessage reply = call(get);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
                   ? reply.arguments().constFirst().value<QDBusVariant>().variant()
                   : QVariant();
    };
    // A LoadState other than loaded, or no answer at all (an empty QVariant turns into an empty
    // string), counts as NotInstalled.
    if (property(kUnitInterface, "LoadState").toString() != QLatin1String("loaded")) {
        status.state = Status::NotInstalled;
        return status;
    }
    // Read before the later early returns, so every installed state reports whether the manager's
    // copy of the unit is stale.
    status.needsReload = property(kUnitInterface, "NeedDaemonReload").toBool();
    // When not active, UnitFileState picks the state: enabled gives NotRunning, and anything else,
    // a failed read included, gives NotEnabled.
    if (property(kUnitInterface, "ActiveState").toString() != QLatin1String("active")) {
        const bool enabled =
            property(kUnitInterface, "UnitFileState").toString() == QLatin1String("enabled");
        status.state = enabled ? Status::NotRunning : Status::NotEnabled;
        return status;
    }
    // Microseconds since the epoch; 0 or the largest value when nothing is to come.
    const qulonglong nextUs = property(kTimerInterface, "NextElapseUSecRealtime").toULongLong();
    if (nextUs == 0 || nextUs == std::numeric_limits<qulonglong>::max()) {
        status.state = Status::NoNextRun;
        return status;
    }
    status.state = Status::Waiting;
    // Microseconds become milliseconds by truncation: 1500999 µs gives 1500 ms.
    status.next = QDateTime::fromMSecsSinceEpoch(qint64(nextUs / 1000));
    return status;
}

bool SystemdTimer::reloadAndRestart(QString* error) const
{
    const QDeadlineTimer deadline(m_waitMs);
    if (m_bus.connect(deadline) != BoundedBus::Outcome::Connected) {
        *error = QStringLiteral("no session bus: ") + m_bus.problem();
        return false;
    }
    // A persistent timer counts from its stamp, the time it last fired: without this, a new time
    // of day that has passed since then would start a scan at once, as if it had been missed.
    const QString stamp = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/systemd/timers/stamp-") + QString::fromLatin1(kUnit);
    // utime with a null time sets the stamp's access and modification times to now; a missing
    // stamp is left missing, not created.
    if (QFileInfo::exists(stamp)) {
        utime(QFile::encodeName(stamp).constData(), nullptr);
    }
    // TryRestartUnit acts only on a running unit; the replace mode lets its job displace one
    // already queued for the unit.
    QDBusMessage restart = managerCall("TryRestartUnit");
    restart << QString::fromLatin1(kUnit) << QStringLiteral("replace");
    // Reload comes first so that the restart counts from the reloaded times; the first failure
    // stops the loop and names its method, as in "Reload failed: ...", leaving later calls unsent.
    for (const QDBusMessage& call : {managerCall("Reload"), restart}) {
        const QDBusMessage reply =
            m_bus.connection().call(call, QDBus::Block, BoundedBus::callTimeoutMs(deadline));
        if (reply.type() != QDBusMessage::ReplyMessage) {
            *error = QStringLiteral("%1 failed: %2").arg(call.member(), reply.errorMessage());
            return false;
        }
    }
    return true;
}
