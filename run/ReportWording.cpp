/*
 * Turns the file-check daemon's threat messages and scan summary into the report's text and
 * fields. threat() bounds the file name, gathers virus names through nested item reports, and
 * words only the last operation in the file's history. summaryLine() and takeScan() read the same
 * ScanTracker summary: one builds the closing line, the other fills the RunReport fields.
 */
#include "ReportWording.h"

#include "ErrorText.h"
#include "LenientParser.h"
#include "threat.pb.h"

namespace {

QString finalStatusText(const std::optional<nv::ErrorCode>& finalStatus)
{
    // With no final status the line says so, and without a code.
    if (!finalStatus) {
        return QStringLiteral("final status unknown");
    }
    // A newer daemon's code.
    if (errorText(*finalStatus).isEmpty()) {
        // A code that errorText has no text for is shown by its number, e.g. 9999 gives "final
        // status unknown (code 9999)".
        return QStringLiteral("final status unknown (code %1)").arg(int(*finalStatus));
    }
    return QStringLiteral("final status %1").arg(errorWithText(*finalStatus));
}

QString pastTense(nv::FileAction action)
{
    switch (action) {
    case nv::FILE_ACTION_CURE:
        return QStringLiteral("cured");
    case nv::FILE_ACTION_QUARANTINE:
        return QStringLiteral("quarantined");
    case nv::FILE_ACTION_DELETE:
        return QStringLiteral("deleted");
    case nv::FILE_ACTION_REPORT:
        return QStringLiteral("reported");
    case nv::FILE_ACTION_IGNORE:
        return QStringLiteral("ignored");
    }
    // An action outside the five named cases is written as its number.
    return QString::number(int(action));
}

// Names found in an archive or mail sit in the report of the item that holds them.
void collectNames(const nv::ScanReport& report, RunReport::Threat* threat)
{
    for (const nv::Virus& virus : report.virus()) {
        threat->addName(QString::fromStdString(virus.name()));
    }
    // Recursion reaches every nested item, so names found in an archive inside an archive land in
    // the same threat; addName limits how many are kept.
    for (const nv::ScanReport& item : report.item()) {
        collectNames(item, threat);
    }
}

} // namespace

RunReport::Threat ReportWording::threat(const nv::FileThreat& threat)
{
    RunReport::Threat described;
    described.setFile(QByteArray::fromStdString(threat.report().object()));
    collectNames(threat.report(), &described);
    if (threat.history_size() > 0) {
        // Only the last operation counts; with an empty history, action stays empty and doneText
        // reads "nothing done yet".
        const nv::FileOperation& last = threat.history(threat.history_size() - 1);
        described.action = pastTense(LenientParser::asSent(
            last, nv::FileOperation::kActionFieldNumber, last.has_action(), last.action()));
        const nv::ErrorCode result = LenientParser::asSent(
            last, nv::FileOperation::kResultFieldNumber, last.has_result(), last.result());
        described.result = errorText(result);
        // A result code without text is named by its number instead.
        if (described.result.isEmpty()) {
            described.result = QStringLiteral("code %1").arg(int(result));
        }
    }
    return described;
}

QString ReportWording::summaryLine(const ScanTracker::Summary& summary)
{
    const QString status = finalStatusText(summary.finalStatus);
    return QStringLiteral("Scheduled scan finished: task %1, %2, files scanned: %3, threats "
                          "found: %4")
        .arg(summary.taskId)
        .arg(status)
        .arg(summary.filesScanned)
        .arg(summary.threatsFound);
}

void ReportWording::takeScan(const ScanTracker::Summary& summary, RunReport* report)
{
    report->taskId = summary.taskId;
    if (summary.finalStatus) {
        // finalStatusCode stays unset when no final status was sent, and finalStatusText is empty
        // for a code without text.
        report->finalStatusCode = int(*summary.finalStatus);
        report->finalStatusText = errorText(*summary.finalStatus);
    }
    report->filesScanned = summary.filesScanned;
    report->filesToScan = summary.filesToScan;
    report->threatsFound = summary.threatsFound;
}
