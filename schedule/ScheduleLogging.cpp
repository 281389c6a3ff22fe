/*
 * Defines the logging category for the schedule and scan-task code.
 */
#include "ScheduleLogging.h"

Q_LOGGING_CATEGORY(lcSchedule, "norvo.schedule")
