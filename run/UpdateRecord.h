#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// How the virus base update that a run asked for before its scan ended, for the run's report.
// The scan runs in every case: this only tells with which bases.
struct UpdateRecord
{
    enum class Outcome {
        Updated,  // the attempt ended with EC_OK
        Failed,   // the attempt ended with another code
        Refused,  // the configuration daemon did not start one
        NoResult, // no result within the bound, or no answer at all
    };

    // The stored and shown form, e.g. "no-result".
    static QString outcomeName(Outcome outcome);
    // "EC_NO_UPDATE_SERVERS (94): No update servers available", or for a newer daemon's code
    // "code 9999, unknown to this build".
    static QString codeText(int code);

    Outcome outcome = Outcome::NoResult;
    std::optional<quint32> attemptId;
    // The attempt's exit code, or the refusal's; as sent, also when this build does not know it.
    std::optional<int> code;
    int updatedFiles = 0;
    int removedFiles = 0;
    int upToDateFiles = 0;
    // As the daemon sent it: the protocol fixes no unit.
    std::optional<quint64> lastSuccessTime;
};
