/*
 * Holds a scheduled scan back while UPower reports the machine on battery, and emits finished()
 * once it may start. start() connects to the system bus within the ask bound, subscribes to
 * UPower's property changes, and only then asks for OnBattery asynchronously. A false answer
 * finishes at once; a true one enters Waiting with the bound timer running. Waiting ends on a
 * change to mains power or on the bound. Any way out goes through finish(), which tears everything
 * down before emitting, and missing or malformed information lets the scan start at once.
 */
#include "BatteryWait.h"

#include "Duration.h"
#include "HostLogging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>

namespace {
constexpr char kService[] = "org.freedesktop.UPower";
constexpr char kPath[] = "/org/freedesktop/UPower";
constexpr char kInterface[] = "org.freedesktop.UPower";
constexpr char kProperty[] = "OnBattery";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kChangedSignal[] = "PropertiesChanged";
constexpr char kChangedSignature[] = "sa{sv}as";
} // namespace

BatteryWait::BatteryWait(BoundedBus bus, qint64 boundMs, int askWaitMs, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_boundMs(boundMs), m_askWaitMs(askWaitMs)
{
    m_bound.setSingleShot(true);
    // A coarse timer may end the wait a little before the bound the user gave.
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_bound, &QTimer::timeout, this, &BatteryWait::onBoundReached);
}

BatteryWait::~BatteryWait()
{
    cancel();
}

void BatteryWait::start()
{
    // Only the first call acts; a repeated start, or one after cancel() has set Done, is ignored.
    if (m_state != State::Idle) {
        return;
    }
    if (m_boundMs <= 0) {
        finish();
        return;
    }
    // Nothing of the run happens before its gates have passed, and a stop still ends this wait
    // at once: it may block.
    const QDeadlineTimer deadline(m_askWaitMs);
    // Set before the blocking bus wait, so that on Woken the wait stays Asking, undecided, until
    // the stop's cancel().
    m_state = State::Asking;
    switch (m_bus.connect(deadline)) {
    case BoundedBus::Outcome::Connected:
        break;
    case BoundedBus::Outcome::Absent:
    case BoundedBus::Outcome::Failed:
        startAtOnce(QStringLiteral("no system bus: ") + m_bus.problem());
        return;
    // A stop is pending: no finished() here, the stop's cancel() ends the wait.
    case BoundedBus::Outcome::Woken:
        return;
    }
    m_connection = m_bus.connection();
    // Watching before asking: a change between the answer and the watch would be lost.
    if (!watchChanges(true)) {
        startAtOnce(QStringLiteral("cannot watch UPower: ") + m_connection.lastError().message());
        return;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kPropertiesInterface), QStringLiteral("Get"));
    get.setArguments({QLatin1String(kInterface), QLatin1String(kProperty)});
    // The call gets what remains of the deadline the connection already used, so connecting and
    // answering together stay within askWaitMs; 5000 ms with 1200 spent connecting leaves 3800.
    m_answer = new QDBusPendingCallWatcher(
        m_connection.asyncCall(get, BoundedBus::callTimeoutMs(deadline)), this);
    connect(m_answer, &QDBusPendingCallWatcher::finished, this, &BatteryWait::onAnswer);
}

void BatteryWait::cancel()
{
    // Only these states can hold the subscription; Idle never made it.
    if (m_state == State::Asking || m_state == State::Waiting) {
        watchChanges(false);
    }
    // Deleting the pending watcher drops the answer, so onAnswer() cannot run after cancel().
    delete m_answer;
    m_answer = nullptr;
    m_bound.stop();
    m_state = State::Done;
}

void BatteryWait::onAnswer(QDBusPendingCallWatcher* watcher)
{
    // Cleared first so that finish()'s cancel() does not delete the watcher inside its own signal;
    // deleteLater() frees it instead.
    m_answer = nullptr;
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
        startAtOnce(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        return;
    }
    const QVariant onBattery = reply.value().variant();
    // Anything but a bool, an invalid variant included, counts as no information.
    if (onBattery.metaType() != QMetaType::fromType<bool>()) {
        startAtOnce(QStringLiteral("OnBattery is not a boolean"));
        return;
    }
    if (!onBattery.toBool()) {
        finish();
        return;
    }
    m_state = State::Waiting;
    qCInfo(lcHost, "Running on battery: the scan waits for mains power, at most %s",
           qPrintable(Duration::text(m_boundMs)));
    // QTimer runs on the monotonic clock, which stands still while the machine sleeps: a
    // suspended laptop goes on with the wait where it left it.
    m_bound.start(int(std::min(m_boundMs, Duration::kMaxMs)));
}

void BatteryWait::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList& /*invalidated*/)
{
    // While asking, the answer still to come is at least as new as any change before it.
    if (m_state != State::Waiting || interface != QLatin1String(kInterface)) {
        return;
    }
    const QVariant onBattery = changed.value(QLatin1String(kProperty));
    // A change without OnBattery, or with it still true, keeps the wait going.
    if (onBattery.metaType() == QMetaType::fromType<bool>() && !onBattery.toBool()) {
        qCInfo(lcHost, "On mains power again, the scan starts");
        finish();
    }
}

void BatteryWait::onBoundReached()
{
    qCInfo(lcHost, "Still on battery after %s, the scan starts anyway",
           qPrintable(Duration::text(m_boundMs)));
    finish();
}

void BatteryWait::startAtOnce(const QString& why)
{
    qCDebug(lcHost, "No battery information (%s), the scan starts at once", qPrintable(why));
    finish();
}

void BatteryWait::finish()
{
    // Timer, subscription and pending answer are gone before the signal, so no later event can
    // reach finish() a second time.
    cancel();
    emit finished();
}

bool BatteryWait::watchChanges(bool watch)
{
    const QString service = QLatin1String(kService);
    const QString path = QLatin1String(kPath);
    const QString interface = QLatin1String(kPropertiesInterface);
    const QString name = QLatin1String(kChangedSignal);
    const QStringList onlyUPower{QLatin1String(kInterface)};
    const QString signature = QLatin1String(kChangedSignature);
    // The slot's parameters match the signature "sa{sv}as": QString, QVariantMap, QStringList.
    const char* slot = SLOT(onPropertiesChanged(QString, QVariantMap, QStringList));
    // connect() and disconnect() take the same arguments, including the filter on UPower's
    // interface name, so disconnect() removes exactly the match that was added.
    return watch ? m_connection.connect(service, path, interface, name, onlyUPower, signature, this,
                                        slot)
                 : m_connection.disconnect(service, path, interface, name, onlyUPower, signature,
                                           this, slot);
}
