#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QString>
#include <optional>

// A D-Bus bus, connected at its first use and within a bound. Qt makes its connections in its
// own D-Bus thread and blocks the caller until the daemon has answered, however long that takes:
// a frozen daemon would hold the run, deaf to stop signals. So the daemon first has to answer the
// same handshake (authentication and Hello) here, on a socket of our own polled together with the
// wake descriptor, within the bound; only a daemon that has just answered is handed to Qt.
class BoundedBus
{
public:
    // Absent and Failed are kept, and problem() says what happened: later calls answer alike.
    enum class Outcome {
        Connected,
        Absent, // no address, or nothing listens there
        Failed, // something listens there that does not act as a bus: silent, refusing, closing
        Woken,  // the wake descriptor cut the wait short; nothing is kept
    };

    // $DBUS_SESSION_BUS_ADDRESS, else the user bus in $XDG_RUNTIME_DIR, where a service of the
    // user's manager finds it without the variable.
    static BoundedBus session();
    // $DBUS_SYSTEM_BUS_ADDRESS, else the system bus's well-known socket.
    static BoundedBus system();

    // A D-Bus address such as "unix:path=/run/user/1000/bus"; an empty one is no bus.
    explicit BoundedBus(QString address);

    // Readable when the wait should end, as when a stop signal is pending; -1 is none.
    void setWakeDescriptor(int fd) { m_wakeFd = fd; }

    // Connects at the first call, waiting until `deadline` at most; later calls answer at once
    // with what the first one found.
    Outcome connect(const QDeadlineTimer& deadline) const;
    // Valid once connect() answered Connected.
    QDBusConnection connection() const { return m_connection; }
    // Why connect() answered Absent or Failed, in a few words.
    QString problem() const { return m_problem; }

    // What is left of `deadline` as the time-out of a call on the bus: at least a millisecond,
    // since Qt takes 0 or less for its own default of 25 seconds.
    static int callTimeoutMs(const QDeadlineTimer& deadline);

private:
    // The handshake on a socket of our own, Connected when the daemon answered in time; sets
    // m_problem otherwise.
    Outcome handshake(const QDeadlineTimer& deadline) const;

    QString m_address;
    int m_wakeFd = -1;
    // The connection is made once, at first need, by a caller that may hold the bus as const;
    // nothing until a call has connected or failed.
    mutable std::optional<Outcome> m_found;
    mutable QDBusConnection m_connection{QString()};
    mutable QString m_problem;
};
