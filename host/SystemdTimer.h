#pragma once

#include "BoundedBus.h"

#include <QDateTime>
#include <QString>

// The user's service manager, asked over its D-Bus API about the timer that starts the
// scheduled runs, and told when the timer's times have changed. Every call is bounded.
class SystemdTimer
{
public:
    static constexpr int kWaitMs = 30000;
    static const char kUnit[];

    // What the manager knows of the timer.
    struct Status
    {
        enum State {
            NoManager,    // no session bus, or no manager on it
            NotInstalled, // the manager has no such unit
            NotEnabled,
            NotRunning, // enabled, but stopped
            Waiting,    // `next` is when it elapses
            NoNextRun,  // running, with nothing to wait for
        };
        State state = NoManager;
        QDateTime next;
        // The unit's files have changed since the manager read them, as when a reload was
        // refused: the timer still runs on its older times.
        bool needsReload = false;
        // Why there is no manager when something at the session bus's address does not act as
        // a bus, such as a frozen daemon.
        QString problem;
    };

    // Each call waits at most waitMs, the connection to the bus included, which is made at the
    // first call.
    explicit SystemdTimer(BoundedBus bus = BoundedBus::session(), int waitMs = kWaitMs);

    Status status() const;
    // Has the manager read its unit files again, then restarts the timer if it runs, so that it
    // counts from its new times, from now on. A stopped timer stays stopped.
    bool reloadAndRestart(QString* error) const;

private:
    BoundedBus m_bus;
    int m_waitMs;
};
