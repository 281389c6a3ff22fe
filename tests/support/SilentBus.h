#pragma once

#include <QString>
#include <QTemporaryDir>

// A bus whose daemon has frozen: its socket takes connections, and nothing ever answers on them.
class SilentBus
{
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // What DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS would hold.
    QString address() const { return QStringLiteral("unix:path=") + path(); }
    QString path() const { return m_dir.filePath(QStringLiteral("bus")); }
    // True once a caller is waiting at the socket, within `ms`; it stays waiting unanswered.
    bool waitForCaller(int ms) const;

private:
    QTemporaryDir m_dir;
    int m_fd;
};
