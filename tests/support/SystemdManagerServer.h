#pragma once

#include <QByteArray>
#include <QDBusVirtualObject>
#include <QString>

// The user service manager as far as the schedule's commands ask it, with one unit, the scan's
// timer, whose drop-in is `dropIn`: Reload reads that file, NeedDaemonReload says whether it has
// changed since, and the first `refusals` Reloads are refused.
class SystemdManagerServer : public QDBusVirtualObject
{
public:
    static constexpr char kRoot[] = "/org/freedesktop/systemd1";

    SystemdManagerServer(QString dropIn, int refusals);

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_dropIn;
    QByteArray m_loaded;
    int m_refusals;
};
