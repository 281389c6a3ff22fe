#pragma once

#include "RunReport.h"
#include "ScanTracker.h"

#include <QString>

namespace nv {
class FileThreat;
}

// Turns what the file-check daemon reported into the report's words, so that the run only
// sequences and the report only describes: a threat as the log, the result file and the
// notification name it, and the summary of the scan as the closing line tells it.
class ReportWording
{
public:
    // The file, its threat names (also those found inside an archive or mail) and what was last
    // done to it. A newer daemon's action or result is named by its number.
    static RunReport::Threat threat(const nv::FileThreat& threat);
    // "Scheduled scan finished: task 7, final status 0 (Success), files scanned: 3, ..."
    static QString summaryLine(const ScanTracker::Summary& summary);
    // Copies the task, its final status and its counts into `report`.
    static void takeScan(const ScanTracker::Summary& summary, RunReport* report);
};
