#include "SystemdManagerServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QFile>

namespace {

constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
// LoadUnit returns this path whatever unit name it is asked for, and property reads are answered
// only here.
constexpr char kUnitPath[] = "/org/freedesktop/systemd1/unit/norvo_2dscheduled_2dscan_2etimer";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr qulonglong kUsPerMs = 1000;
constexpr qint64 kDayMs = 24 * 3600 * 1000;

// A missing or unreadable file reads as an empty array, so a drop-in that appears with content
// after construction counts as changed.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends the value as the reply's single argument and reports the message as handled.
template <typename Value>
bool reply(const QDBusConnection& connection, const QDBusMessage& message, const Value& value)
{
    connection.send(message.createReply(QVariant::fromValue(value)));
    return true;
}

} // namespace

// The snapshot taken here stands for a manager that loaded the drop-in as it was at start.
SystemdManagerServer::SystemdManagerServer(QString dropIn, int refusals)
    : m_dropIn(std::move(dropIn)), m_loaded(contentOf(m_dropIn)), m_refusals(refusals)
{
}

bool SystemdManagerServer::handleMessage(const QDBusMessage& message,
                                         const QDBusConnection& connection)
{
    const QString member = message.member();
    if (message.path() == QLatin1String(kRoot) && message.interface() == QLatin1String(kManager)) {
        if (member == QLatin1String("LoadUnit")) {
            return reply(connection, message, QDBusObjectPath(QLatin1String(kUnitPath)));
        }
        if (member == QLatin1String("TryRestartUnit")) {
            return reply(connection, message,
                         QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1")));
        }
        // Each of the first m_refusals Reloads fails and leaves m_loaded as it was, so
        // NeedDaemonReload stays true. With refusals 2, for example, the third Reload is the first
        // that rereads the file.
        if (member == QLatin1String("Reload")) {
            if (m_refusals > 0) {
                --m_refusals;
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoMemory"),
                                             QStringLiteral("The stand-in refuses Reload")));
                return true;
            }
            m_loaded = contentOf(m_dropIn);
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
    // Only a two-argument Get is answered: the interface name, then the property name. The first
    // argument is not checked.
    if (message.path() != QLatin1String(kUnitPath) ||
        message.interface() != QLatin1String(kProperties) ||
        message.member() != QLatin1String("Get") || message.arguments().size() != 2) {
        return false;
    }
    const QString name = message.arguments().at(1).toString();
    QVariant value;
    if (name == QLatin1String("LoadState")) {
        value = QStringLiteral("loaded");
    } else if (name == QLatin1String("ActiveState")) {
        value = QStringLiteral("active");
    } else if (name == QLatin1String("UnitFileState")) {
        value = QStringLiteral("enabled");
    } else if (name == QLatin1String("NeedDaemonReload")) {
        value = contentOf(m_dropIn) != m_loaded;
    } else if (name == QLatin1String("NextElapseUSecRealtime")) {
        // Always one day ahead of now, in microseconds: the current epoch milliseconds plus
        // kDayMs, times kUsPerMs.
        value = qulonglong(QDateTime::currentMSecsSinceEpoch() + kDayMs) * kUsPerMs;
    } else {
        return false;
    }
    // Wrapped in QDBusVariant so that the reply carries a variant, as Get's signature requires.
    return reply(connection, message, QDBusVariant(value));
}
