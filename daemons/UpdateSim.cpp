/*
 * Simulates the update component. start() answers START_UPDATE_RESPONSE, or a refusal, or nothing
 * when silent, then schedules one timer per configured stage and one for the result, each sending
 * UPDATE_NOTIFICATION through the injected Send to every subscriber. finish() updates the last
 * result and last success time, from which state() builds each snapshot, and subscribe() sends
 * that snapshot straight away. The timers take this object as their context, so they do not fire
 * once it is destroyed.
 */
#include "UpdateSim.h"

#include <QDateTime>
#include <QTimer>

namespace {
using Answer = nv::Configd2PublicMessage;

// What an attempt that succeeds reports, a little of each kind.
const char* const kUpdatedFiles[] = {"daily.nvb", "main.nvb"};
const char* const kRemovedFiles[] = {"daily-old.nvb"};
const char* const kUpToDateFiles[] = {"engine.nvb", "rules.nvb", "whitelist.nvb"};

// Every message to a subscriber goes out in this UPDATE_NOTIFICATION envelope.
Answer notification(const nv::UpdateInfo& info)
{
    Answer message;
    message.set_tag(Answer::UPDATE_NOTIFICATION);
    *message.mutable_update_info() = info;
    return message;
}
} // namespace

UpdateSim::UpdateSim(const Setup& setup, Send send, QObject* parent)
    : QObject(parent), m_setup(setup), m_send(std::move(send))
{
}

void UpdateSim::subscribe(SimLink* link)
{
    // A link that subscribes twice stays listed once, so notifyAll reaches it once per message,
    // yet it still gets the current state again.
    if (!m_subscribers.contains(link)) {
        m_subscribers << link;
    }
    // A new subscriber learns the state at once, the last attempt included.
    m_send(link, notification(state()));
}

void UpdateSim::start(SimLink* link)
{
    // Silent means no answer, no attempt id used up and no timers started.
    if (m_setup.silent) {
        return;
    }
    Answer answer;
    answer.set_tag(Answer::START_UPDATE_RESPONSE);
    // A refusal leaves m_lastAttemptId as it was, so the next accepted attempt takes the next
    // number.
    if (m_setup.refusal) {
        answer.mutable_error()->set_code(*m_setup.refusal);
        answer.mutable_error()->set_what("as told by --update-refuse");
        m_send(link, answer);
        return;
    }
    // Ids start at 1, since m_lastAttemptId starts at 0 and is incremented before use.
    const quint32 attemptId = ++m_lastAttemptId;
    answer.set_attempt_id(attemptId);
    m_send(link, answer);
    // The stages spread evenly over the attempt, the result at its end.
    const int step = m_setup.attemptMs / int(m_setup.stages.size() + 1);
    for (qsizetype i = 0; i < m_setup.stages.size(); ++i) {
        const nv::UpdateProgress::Stage stage = m_setup.stages[i];
        // Each timer carries its own attemptId, so overlapping attempts report under their own
        // ids.
        QTimer::singleShot(step * int(i + 1), this,
                           [this, attemptId, stage] { sendStage(attemptId, stage); });
    }
    QTimer::singleShot(m_setup.attemptMs, this, [this, attemptId] { finish(attemptId); });
}

void UpdateSim::forget(SimLink* link)
{
    m_subscribers.removeAll(link);
}

void UpdateSim::sendStage(quint32 attemptId, nv::UpdateProgress::Stage stage)
{
    nv::UpdateInfo info = state();
    info.mutable_progress()->set_stage(stage);
    info.mutable_progress()->set_attempt_id(attemptId);
    notifyAll(info);
}

void UpdateSim::finish(quint32 attemptId)
{
    nv::UpdateResult result;
    result.set_attempt_id(attemptId);
    // The same seconds value becomes the result time and, on success, the last success time.
    const quint64 now = quint64(QDateTime::currentSecsSinceEpoch());
    result.set_time(now);
    result.set_exit_code(m_setup.exitCode);
    // Only a success lists files and moves the last success time; a failure keeps the earlier
    // success time.
    if (m_setup.exitCode == nv::EC_OK) {
        for (const char* file : kUpdatedFiles) {
            result.add_updated_files(file);
        }
        for (const char* file : kRemovedFiles) {
            result.add_removed_files(file);
        }
        for (const char* file : kUpToDateFiles) {
            result.add_up_to_date_files(file);
        }
        m_lastSuccessTime = now;
    }
    m_lastResult = result;
    notifyAll(state());
}

void UpdateSim::notifyAll(const nv::UpdateInfo& info)
{
    const Answer message = notification(info);
    for (SimLink* link : std::as_const(m_subscribers)) {
        m_send(link, message);
    }
}

nv::UpdateInfo UpdateSim::state() const
{
    nv::UpdateInfo info;
    // Before any successful attempt the field stays unset rather than zero.
    if (m_lastSuccessTime) {
        info.set_last_success_time(*m_lastSuccessTime);
    }
    if (m_lastResult) {
        *info.mutable_last_attempt() = *m_lastResult;
    }
    return info;
}
