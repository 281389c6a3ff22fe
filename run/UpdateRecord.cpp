/*
 * Words an update record for the report: the stored name of its outcome, and an error code as its
 * enum name, number and text.
 */
#include "UpdateRecord.h"

#include "ErrorText.h"

QString UpdateRecord::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Updated:
        return QStringLiteral("updated");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Refused:
        return QStringLiteral("refused");
    case Outcome::NoResult:
        return QStringLiteral("no-result");
    }
    Q_UNREACHABLE();
}

QString UpdateRecord::codeText(int code)
{
    const std::string name = nv::ErrorCode_Name(nv::ErrorCode(code));
    // An empty name marks a code that this build does not know; it is then shown by number alone.
    if (name.empty()) {
        return QStringLiteral("code %1, unknown to this build").arg(code);
    }
    return QStringLiteral("%1 (%2): %3")
        .arg(QString::fromStdString(name))
        .arg(code)
        .arg(errorText(nv::ErrorCode(code)));
}
