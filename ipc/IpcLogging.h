#pragma once

#include <QLoggingCategory>

// Every line this library logs, so that a reader can silence or raise this part alone with
// QT_LOGGING_RULES="norvo.ipc.debug=false" and the like.
Q_DECLARE_LOGGING_CATEGORY(lcIpc)
