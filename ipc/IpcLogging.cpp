/*
 * Defines the logging category under which this library logs every line.
 */
#include "IpcLogging.h"

Q_LOGGING_CATEGORY(lcIpc, "norvo.ipc")
