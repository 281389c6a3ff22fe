/*
 * Simulates the configuration daemon: each request body arriving on a link is decoded and
 * answered. Config subscriptions get the setup's front-end config and revision. File-check
 * requests get the setup's socket path or an error. Update subscribe and start requests go to
 * m_update, but only when it is served. Every other request gets a not-implemented error under its
 * paired answer tag, or no reply when it has none. The update part is told of closed links, and
 * readConfig loads a front-end config from a text-format file for the setup.
 */
#include "ConfigdSim.h"

#include "SimLink.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <QFile>

namespace {
using Request = nv::Public2ConfigdMessage;
using Answer = nv::Configd2PublicMessage;

// The answer that pairs with a request. Request and answer share their number except in the
// text-map rows; notifications have no answer.
std::optional<Answer::MessageTag> answerTag(Request::MessageTag tag)
{
    switch (tag) {
    case Request::GET_DEFAULT_LEXMAP_REQUEST:
        return Answer::GET_DEFAULT_LEXMAP_RESPONSE;
    case Request::SUBSCRIBE_TO_LEXMAP:
        return Answer::LEXMAP_NOTIFICATION;
    case Request::SET_LEXMAP_REQUEST:
        return Answer::SET_LEXMAP_RESPONSE;
    case Request::MY_INFO_NOTIFICATION:
        return std::nullopt;
    default:
        // Any other request maps to the answer with the same number. A number with no such answer
        // gets nothing, so the client never receives a mismatched tag.
        if (Answer::MessageTag_IsValid(tag)) {
            return Answer::MessageTag(int(tag));
        }
        return std::nullopt;
    }
}

// Keeps the first complaint of the text-format parser, with its place in the file.
class FirstError : public google::protobuf::io::ErrorCollector
{
public:
    void AddError(int line, google::protobuf::io::ColumnNumber column,
                  const std::string& message) override
    {
        if (text.isEmpty()) {
            // The parser counts from 0; editors count from 1.
            text = QStringLiteral("line %1, column %2: %3")
                       .arg(line + 1)
                       .arg(column + 1)
                       .arg(QString::fromStdString(message));
        }
    }

    QString text;
};
} // namespace

ConfigdSim::ConfigdSim(const Setup& setup, QObject* parent)
    : SimServer(QString::fromLatin1(kName), parent), m_setup(setup),
      m_update(
          setup.update, [this](SimLink* link, const Answer& answer) { reply(link, answer); }, this)
{
}

bool ConfigdSim::readConfig(const QString& path, nv::LinuxGUIConfig* config, QString* error)
{
    QFile file(path);
    // An unreadable file reports the device's error string; config is not touched.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    FirstError errors;
    google::protobuf::TextFormat::Parser parser;
    parser.RecordErrorsTo(&errors);
    // On a parse failure the error is the first collected complaint.
    if (!parser.ParseFromString(file.readAll().toStdString(), config)) {
        *error = errors.text;
        return false;
    }
    return true;
}

void ConfigdSim::received(SimLink* link, const QByteArray& body)
{
    Request request;
    // A body that does not decode is dropped without any answer.
    if (!read(body, &request)) {
        return;
    }
    switch (request.tag()) {
    case Request::SUBSCRIBE_TO_CONFIG:
        reply(link, configNotification(request));
        break;
    case Request::GET_FCHECK_REQUEST:
        reply(link, fcheckResponse());
        break;
    case Request::SUBSCRIBE_TO_UPDATE:
    case Request::START_UPDATE_REQUEST:
        // With no update served, both update requests get the same not-implemented answer as an
        // unknown tag.
        if (!m_update.served()) {
            answerNotImplemented(link, request.tag());
        } else if (request.tag() == Request::SUBSCRIBE_TO_UPDATE) {
            m_update.subscribe(link);
        } else {
            m_update.start(link);
        }
        break;
    default:
        answerNotImplemented(link, request.tag());
        break;
    }
}

void ConfigdSim::closed(SimLink* link)
{
    // The update part hears of every closed link, so it can let go of whatever it held for that
    // link.
    m_update.forget(link);
}

Answer ConfigdSim::configNotification(const Request& request) const
{
    Answer answer;
    answer.set_tag(Answer::CONFIG_NOTIFICATION);
    // The answer repeats the app only when the request named one. Any app but the front-end gets
    // EC_NOT_IMPLEMENTED and no config.
    if (request.has_app()) {
        answer.set_app(request.app());
    }
    if (request.app() != nv::APP_LINUX_GUI) {
        setError(&answer, nv::EC_NOT_IMPLEMENTED,
                 QStringLiteral("only the front-end configuration is held"));
        return answer;
    }
    nv::AppConfig* config = answer.mutable_config();
    config->set_app(nv::APP_LINUX_GUI);
    *config->MutableExtension(nv::linux_gui_config) = m_setup.config;
    answer.set_config_revision(m_setup.revision);
    return answer;
}

Answer ConfigdSim::fcheckResponse() const
{
    Answer answer;
    answer.set_tag(Answer::GET_FCHECK_RESPONSE);
    // A forced error from --fcheck-error wins over a socket path. With no socket and no forced
    // error, the answer is EC_NOT_INSTALLED.
    if (m_setup.fcheckError) {
        setError(&answer, *m_setup.fcheckError, QStringLiteral("as told by --fcheck-error"));
    } else if (m_setup.fcheckSocket.isEmpty()) {
        setError(&answer, nv::EC_NOT_INSTALLED, QStringLiteral("no file-check socket was given"));
    } else {
        answer.set_socket_path(m_setup.fcheckSocket.toStdString());
    }
    return answer;
}

void ConfigdSim::answerNotImplemented(SimLink* link, Request::MessageTag tag)
{
    const std::optional<Answer::MessageTag> pairing = answerTag(tag);
    // Notifications and tags without a paired answer get no reply at all.
    if (!pairing) {
        return;
    }
    Answer answer;
    answer.set_tag(*pairing);
    setError(&answer, nv::EC_NOT_IMPLEMENTED, QString::fromLatin1(kNotServed));
    reply(link, answer);
}
