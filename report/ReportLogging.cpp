/*
 * Defines lcReport, the norvo.report logging category that report warnings use.
 */
#include "ReportLogging.h"

Q_LOGGING_CATEGORY(lcReport, "norvo.report")
