/*
 * Tracks one update attempt through a ConfigdIPCLink's delegate callbacks. onUpdateStarted fixes
 * the attempt id, onUpdateNotification logs the attempt's stages and ends it on its result, and
 * onStartUpdateError ends it as refused. A result that arrives before the id is held and used if
 * its id matches. Once m_done is set every callback returns early, so m_onEnded runs at most once.
 */
#include "UpdateAttempt.h"

#include "GatesLogging.h"
#include "LenientParser.h"

#include <QDebug>

namespace {
// Where every stage that this build does not know is counted.
constexpr int kUnknownStage = 0;
const QString kScanUsesBases = QStringLiteral("the scan uses the bases as they are");
} // namespace

UpdateAttempt::UpdateAttempt(Ended ended) : m_onEnded(std::move(ended)) {}

void UpdateAttempt::onUpdateStarted(quint32 attemptId)
{
    // Only the first id counts; a second START_UPDATE_RESPONSE is ignored.
    if (m_done || m_attemptId) {
        return;
    }
    m_attemptId = attemptId;
    // Example: a notification carries last_attempt with id 5, then the answer names 5, so the
    // attempt ends at once. If the answer names 6, the held result belonged to an earlier attempt
    // and is dropped.
    if (m_earlyResult && m_earlyResult->attempt_id() == attemptId) {
        end(*m_earlyResult);
    }
    m_earlyResult.reset();
}

void UpdateAttempt::onStartUpdateError(nv::ErrorCode code)
{
    // An error that comes after an id was named is ignored, and the attempt goes on.
    if (m_done || m_attemptId) {
        return;
    }
    m_done = true;
    UpdateRecord record;
    record.outcome = UpdateRecord::Outcome::Refused;
    record.code = int(code);
    record.lastSuccessTime = m_lastSuccessTime;
    m_onEnded(record, QStringLiteral("Virus base update refused by ConfigD: %1; %2")
                          .arg(UpdateRecord::codeText(int(code)), kScanUsesBases));
}

void UpdateAttempt::onUpdateNotification(const nv::UpdateInfo& info)
{
    if (m_done) {
        return;
    }
    // The last success time is taken from every notification, including those about other
    // attempts, so the record carries the latest one sent.
    if (info.has_last_success_time()) {
        m_lastSuccessTime = info.last_success_time();
    }
    if (!m_attemptId) {
        // Only the latest early result is held; each one replaces the one before.
        if (info.has_last_attempt()) {
            m_earlyResult = info.last_attempt();
        }
        return;
    }
    if (info.has_progress() && info.progress().attempt_id() == *m_attemptId) {
        logStage(info.progress());
    }
    if (info.has_last_attempt() && info.last_attempt().attempt_id() == *m_attemptId) {
        end(info.last_attempt());
    }
}

UpdateRecord UpdateAttempt::withoutResult() const
{
    UpdateRecord record;
    record.attemptId = m_attemptId;
    record.lastSuccessTime = m_lastSuccessTime;
    return record;
}

void UpdateAttempt::logStage(const nv::UpdateProgress& progress)
{
    const int stage = LenientParser::asSent(progress, nv::UpdateProgress::kStageFieldNumber,
                                            progress.has_stage(), progress.stage());
    // Whether the number is one that this build names decides how it is logged and counted.
    const bool known = nv::UpdateProgress::Stage_IsValid(stage);
    // Example: two stages this build does not know both count as kUnknownStage, so only the first
    // writes a line, and a repeated known stage writes nothing.
    if (!m_stagesLogged.insert(known ? stage : kUnknownStage).second) {
        return;
    }
    const QString name = known ? QString::fromStdString(nv::UpdateProgress::Stage_Name(
                                     nv::UpdateProgress::Stage(stage)))
                               : QStringLiteral("stage %1, unknown to this build").arg(stage);
    qCInfo(lcGates).noquote()
        << QStringLiteral("Virus base update, attempt %1: %2").arg(*m_attemptId).arg(name);
}

void UpdateAttempt::end(const nv::UpdateResult& result)
{
    m_done = true;
    const int code = LenientParser::asSent(result, nv::UpdateResult::kExitCodeFieldNumber,
                                           result.has_exit_code(), result.exit_code());
    UpdateRecord record;
    // Any code other than EC_OK, unknown codes included, counts as a failure.
    record.outcome =
        code == nv::EC_OK ? UpdateRecord::Outcome::Updated : UpdateRecord::Outcome::Failed;
    record.attemptId = result.attempt_id();
    record.code = code;
    // Only the number of files of each kind goes into the record, not their names.
    record.updatedFiles = result.updated_files_size();
    record.removedFiles = result.removed_files_size();
    record.upToDateFiles = result.up_to_date_files_size();
    record.lastSuccessTime = m_lastSuccessTime;
    if (record.outcome == UpdateRecord::Outcome::Updated) {
        m_onEnded(record, QStringLiteral("Virus bases updated, attempt %1: files updated: %2, "
                                         "removed: %3, up to date: %4")
                              .arg(result.attempt_id())
                              .arg(record.updatedFiles)
                              .arg(record.removedFiles)
                              .arg(record.upToDateFiles));
        return;
    }
    m_onEnded(record, QStringLiteral("Virus base update failed, attempt %1: %2; %3")
                          .arg(result.attempt_id())
                          .arg(UpdateRecord::codeText(code), kScanUsesBases));
}
