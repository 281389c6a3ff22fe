/*
 * Defines the norvo.gates logging category used by the gates' log lines.
 */
#include "GatesLogging.h"

Q_LOGGING_CATEGORY(lcGates, "norvo.gates")
