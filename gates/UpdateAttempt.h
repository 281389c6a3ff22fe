#pragma once

#include "ConfigdIPCLink.h"
#include "UpdateRecord.h"

#include <functional>
#include <optional>
#include <set>

// Follows the one update attempt that START_UPDATE_RESPONSE names through what the configuration
// daemon sends: logs each of its stages once, and tells once how it ended. Progress and results
// of other attempts, another client's, are not this run's.
class UpdateAttempt : public ConfigdIPCLink::delegate
{
public:
    // With the record, the line that says how the attempt ended.
    using Ended = std::function<void(const UpdateRecord& record, const QString& line)>;

    explicit UpdateAttempt(Ended ended);

    void onUpdateStarted(quint32 attemptId) override;
    void onStartUpdateError(nv::ErrorCode code) override;
    void onUpdateNotification(const nv::UpdateInfo& info) override;

    // What is known of an attempt that ends without a result: the id that the daemon named, and
    // the last success time that it sent.
    UpdateRecord withoutResult() const;

private:
    void logStage(const nv::UpdateProgress& progress);
    void end(const nv::UpdateResult& result);

    Ended m_onEnded;
    std::optional<quint32> m_attemptId;
    // The latest result that came before the answer that names the attempt, which it may be.
    std::optional<nv::UpdateResult> m_earlyResult;
    std::optional<quint64> m_lastSuccessTime;
    // The stages logged so far; every stage this build does not know counts as one, so that a
    // flood of them costs one line.
    std::set<int> m_stagesLogged;
    bool m_done = false;
};
