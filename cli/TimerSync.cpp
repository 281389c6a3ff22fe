/*
 * Brings the user's timer in line with a schedule by writing its drop-in from the schedule's
 * calendar event. Whether the file was written, left unchanged or failed decides what happens
 * next: a reload, a check of the manager's status, or an error. Each path returns one line for the
 * user or the journal.
 */
#include "TimerSync.h"

#include "EscapedName.h"
#include "ScanSchedule.h"

TimerSync::TimerSync(const SystemdTimer& timer, TimerDropIn dropIn)
    : m_timer(timer), m_dropIn(std::move(dropIn))
{
}

TimerSync::Result TimerSync::sync(const ScanSchedule& schedule) const
{
    QString error;
    // A written file always needs a reload. An unchanged file needs one only if the manager still
    // runs older times. A failure leaves the write's message in error.
    switch (m_dropIn.write(TimerDropIn::text(schedule.calendarEvent()), &error)) {
    case TimerDropIn::Result::Unchanged:
        return checkLoaded(schedule);
    case TimerDropIn::Result::Written:
        if (!m_timer.reloadAndRestart(&error)) {
            return {false, QStringLiteral("Timer file \"%1\" written, but the user service "
                                          "manager did not take it: %2")
                               .arg(escapedName(m_dropIn.path()), error)};
        }
        return {true, QStringLiteral("Timer updated: %1").arg(schedule.description())};
    case TimerDropIn::Result::Failed:
        break;
    }
    // Failed breaks out of the switch to here, with error as the write filled it.
    return {false, QStringLiteral("Cannot update the timer: %1").arg(error)};
}

TimerSync::Result TimerSync::checkLoaded(const ScanSchedule& schedule) const
{
    // The front-end also writes its window's place to the settings; that reloads nothing, unless
    // the manager refused an earlier reload and so still runs the timer on older times.
    const SystemdTimer::Status status = m_timer.status();
    // Without a usable status it cannot be known whether a reload is due, so this is reported as a
    // failure rather than taken as loaded.
    if (!status.problem.isEmpty()) {
        return {false, QStringLiteral("Cannot ask the user service manager whether it has taken "
                                      "the timer file \"%1\": the session bus cannot be used: %2")
                           .arg(escapedName(m_dropIn.path()), status.problem)};
    }
    if (!status.needsReload) {
        return {true, QStringLiteral("Timer unchanged: %1").arg(schedule.description())};
    }
    QString error;
    if (!m_timer.reloadAndRestart(&error)) {
        return {false, QStringLiteral("The user service manager still runs the timer on older "
                                      "times than its file \"%1\", and did not take it: %2")
                           .arg(escapedName(m_dropIn.path()), error)};
    }
    return {true, QStringLiteral("Timer updated: %1").arg(schedule.description())};
}
