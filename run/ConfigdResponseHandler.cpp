/*
 * Receives the configuration daemon's answers and stores what they carry in the shared inventory.
 * A configuration notification stores the front-end record with its revision only when that record
 * is present. A file-check socket reply stores either the socket path or the daemon's error, and
 * logs each at debug level. Nothing is returned: callers read the results back from the inventory.
 */
#include "ConfigdResponseHandler.h"

#include "EscapedName.h"
#include "Inventory.h"
#include "LenientParser.h"
#include "RunLogging.h"

#include <QDebug>

ConfigdResponseHandler::~ConfigdResponseHandler() = default;

void ConfigdResponseHandler::onConfigNotification(const nv::AppConfig& config, quint32 revision)
{
    qCDebug(lcRun) << QStringLiteral("ConfigD -> APP_CONFIG_NOTIFICATION");
    // A carrier without the front-end's record says nothing about it, so the stored one stays.
    if (config.HasExtension(nv::linux_gui_config)) {
        Inventory::instance()->setConfig(revision, config.GetExtension(nv::linux_gui_config));
    }
}

void ConfigdResponseHandler::onFcheckResponse(const nv::Configd2PublicMessage& message)
{
    // The path is checked first, so a reply that carries both a path and an error counts as a
    // path; a reply with neither changes nothing in the inventory.
    if (message.has_socket_path()) {
        const QString path = QString::fromStdString(message.socket_path());
        qCDebug(lcRun)
            << QStringLiteral("ConfigD -> GET_FCHECK_RESPONSE: %1").arg(escapedName(path));
        Inventory::instance()->setFcSocketPath(path);
    } else if (message.has_error()) {
        // A newer daemon's code is named as sent.
        const nv::Error& error = message.error();
        qCDebug(lcRun) << QStringLiteral("ConfigD -> GET_FCHECK_RESPONSE ERROR: %1")
                              .arg(int(LenientParser::asSent(error, nv::Error::kCodeFieldNumber,
                                                             error.has_code(), error.code())));
        Inventory::instance()->setFcSocketError(message.error());
    }
}
