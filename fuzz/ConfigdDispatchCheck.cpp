/*
 * Fuzz check on the client's dispatch. Each record of the input is fed to a never-connected
 * ConfigdIPCLink as one frame body, with every delegate callback and every link signal counted by
 * a ReceiverProbe. A body that does not parse leniently, or parses without a tag, must reach no
 * receiver. The first one that does is reported as the returned message, and an empty string means
 * every record passed.
 */
#include "ConfigdDispatchCheck.h"

#include "ConfigdIPCLink.h"
#include "ConfigdResponseHandler.h"
#include "FuzzRecords.h"
#include "LenientParser.h"
#include "ReceiverProbe.h"

namespace {

template <typename T> using List = ConfigdIPCLink::List<T>;

// The runner's delegate, which stores what it is told, with the operations it leaves out probed.
class ProbedHandler : public ConfigdResponseHandler
{
public:
    explicit ProbedHandler(ReceiverProbe& probe) : m_probe(probe) {}

    // The probe records the call and the base implementation still runs, so whatever the base does
    // with the message stays inside the check.
    void onConfigNotification(const nv::AppConfig& config, quint32 revision) override
    {
        m_probe.called(config, revision);
        ConfigdResponseHandler::onConfigNotification(config, revision);
    }
    void onFcheckResponse(const nv::Configd2PublicMessage& message) override
    {
        m_probe.called(message);
        ConfigdResponseHandler::onFcheckResponse(message);
    }
    // The remaining operations only record the call; nothing further runs.
    void onAppInfoNotification(const List<nv::AppInfo>& appinfo) override
    {
        m_probe.called(appinfo);
    }
    void onStatNotification(const List<nv::AppStat>& stat) override { m_probe.called(stat); }
    void onKivarStarted() override { m_probe.called(); }
    void onSetConfigError(nv::ErrorCode code) override { m_probe.called(code); }
    void onUpdateNotification(const nv::UpdateInfo& info) override { m_probe.called(info); }
    void onStartUpdateError(nv::ErrorCode code) override { m_probe.called(code); }
    void onUpdateStarted(quint32 attemptId) override { m_probe.called(attemptId); }
    void onThreatsNotification(const List<nv::FileThreat>& threats) override
    {
        m_probe.called(threats);
    }
    void onStartGateDError(nv::ErrorCode code) override { m_probe.called(code); }
    void onIncidentsNotification(const List<nv::NetIncident>& incidents) override
    {
        m_probe.called(incidents);
    }

private:
    ReceiverProbe& m_probe;
};

void probeSignals(ConfigdIPCLink& link, ReceiverProbe& probe)
{
    // One lambda serves both path signals, since the probe only needs to count that a receiver was
    // reached.
    const auto path = [&probe](const QString& socketPath) { probe.called(socketPath); };
    QObject::connect(&link, &ConfigdIPCLink::fcSocketPath, path);
    QObject::connect(&link, &ConfigdIPCLink::adminFcPath, path);
    QObject::connect(&link, &ConfigdIPCLink::config,
                     [&probe](quint32 revision, const nv::LinuxGUIConfig& config) {
                         probe.called(revision, config);
                     });
    QObject::connect(&link, &ConfigdIPCLink::connectedToES, [&probe] { probe.called(); });
    QObject::connect(&link, &ConfigdIPCLink::esConnectionError,
                     [&probe](const nv::Error& error) { probe.called(error); });
    QObject::connect(&link, &ConfigdIPCLink::rootConnectionStatusChanged,
                     [&probe](bool on) { probe.called(on); });
    QObject::connect(&link, &ConfigdIPCLink::authError, [&probe] { probe.called(); });
}

} // namespace

QString ConfigdDispatchCheck::run(const QByteArray& input)
{
    // Never connected: dispatch needs no peer, and nothing the link might send can go anywhere.
    QLocalSocket socket;
    ConfigdIPCLink link(&socket, nullptr);
    ReceiverProbe probe;
    link.setDelegate(new ProbedHandler(probe));
    probeSignals(link, probe);

    for (const QByteArray& body : FuzzRecords::split(input)) {
        // The count is taken before and after each body, so only receivers reached by this body
        // are held against it.
        const int before = probe.calls();
        link.processMessage(body);
        nv::Configd2PublicMessage reply;
        // A newer daemon's enumeration values are used; anything else missing is not.
        const bool parses = LenientParser::parse(reply, body) && reply.has_tag();
        // Bodies that parse may reach receivers or not; only the non-parsing case is checked.
        if (!parses && probe.calls() != before) {
            return QStringLiteral("a body that does not parse reached a receiver");
        }
    }
    return QString();
}
