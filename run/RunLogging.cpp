/*
 * Defines the run's logging category "norvo.run", which lcRun() returns.
 */
#include "RunLogging.h"

Q_LOGGING_CATEGORY(lcRun, "norvo.run")
