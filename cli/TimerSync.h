#pragma once

#include "SystemdTimer.h"
#include "TimerDropIn.h"

class ScanSchedule;

// Keeps the user's timer on the schedule's days and time: writes the timer's drop-in and, when
// its text changed or the manager has not taken it yet, has the user's service manager take it.
class TimerSync
{
public:
    struct Result
    {
        bool ok = false;
        QString message; // one line for the user or the journal
    };

    TimerSync(const SystemdTimer& timer, TimerDropIn dropIn);

    Result sync(const ScanSchedule& schedule) const;

private:
    // For a file that is as it should be: has the manager take it where it has not yet.
    Result checkLoaded(const ScanSchedule& schedule) const;

    const SystemdTimer& m_timer;
    TimerDropIn m_dropIn;
};
