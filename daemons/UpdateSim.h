#pragma once

#include "configd_public_ipc.pb.h"

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

class SimLink;

// The update component behind the stand-in configuration daemon: an attempt goes through its
// stages in the given time and ends with the given code, reported to every update subscriber as
// the suite does; or the start is refused, or never answered.
class UpdateSim : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        bool served = false; // false: update requests are not served, like any other
        int attemptMs = 1000;
        QList<nv::UpdateProgress::Stage> stages{
            nv::UpdateProgress::PREPARING, nv::UpdateProgress::CHECKING,
            nv::UpdateProgress::DOWNLOADING, nv::UpdateProgress::INSTALLING};
        nv::ErrorCode exitCode = nv::EC_OK;
        std::optional<nv::ErrorCode> refusal;
        bool silent = false;
    };
    using Send = std::function<void(SimLink* link, const nv::Configd2PublicMessage& message)>;

    UpdateSim(const Setup& setup, Send send, QObject* parent = nullptr);

    bool served() const { return m_setup.served; }
    void subscribe(SimLink* link);
    void start(SimLink* link);
    // `link` is gone: it hears nothing more.
    void forget(SimLink* link);

private:
    void sendStage(quint32 attemptId, nv::UpdateProgress::Stage stage);
    void finish(quint32 attemptId);
    void notifyAll(const nv::UpdateInfo& info);
    nv::UpdateInfo state() const;

    Setup m_setup;
    Send m_send;
    QList<SimLink*> m_subscribers;
    quint32 m_lastAttemptId = 0;
    std::optional<nv::UpdateResult> m_lastResult;
    std::optional<quint64> m_lastSuccessTime;
};
