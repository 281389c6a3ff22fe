/*
 * Collects every run's samples as Google Benchmark reports them, while the console shows only
 * plain runs, errors and, for repeated benchmarks, their median line. The samples are keyed by
 * benchmark name, so tables() must run after the benchmarks. It turns medians over those samples
 * into Markdown sections, each figure beside its limit, ratio and goal. A benchmark that did not
 * run yields NaN, which every cell prints as "n/a".
 */
#include "TableReporter.h"

#include "IdleBench.h"
#include "MemoryBench.h"
#include "RunnerStreamBench.h"
#include "StartupBench.h"
#include "ThroughputBench.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr double kMega = 1e6;
constexpr double kKilo = 1e3;
constexpr double kMillisPerSecond = 1e3;
constexpr double kKiBPerMiB = 1024;
// Counter names Google Benchmark gives to rates set through SetItemsProcessed and
// SetBytesProcessed.
const char* const kFramesPerSecond = "items_per_second";
const char* const kBytesPerSecond = "bytes_per_second";
const char* const kMissing = "n/a";
// Aggregate name of the median row Google Benchmark adds after repetitions.
const char* const kMedian = "median";
// In a goal column: the row makes a cost visible and is held to no figure.
const char* const kNoGoal = "—";

std::string format(const char* pattern, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    // Text longer than 255 characters is truncated; the buffer always ends terminated.
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

std::string number(const char* pattern, double value)
{
    // A NaN from an absent benchmark, or from 0/0, prints "n/a" instead of "nan".
    return std::isnan(value) ? kMissing : format(pattern, value);
}

// 1,234,567 gives "1.23 M", 5,400 gives "5.4 k" and 812 gives "812.0"; NaN fails both comparisons
// and reaches the last line.
std::string rate(double perSecond)
{
    if (perSecond >= kMega) {
        return number("%.2f M", perSecond / kMega);
    }
    if (perSecond >= kKilo) {
        return number("%.1f k", perSecond / kKilo);
    }
    return number("%.1f", perSecond);
}

// One Markdown table row.
std::string row(std::initializer_list<std::string> cells)
{
    // row({"a", "b"}) gives "| a | b |\n".
    std::string line = "|";
    for (const std::string& cell : cells) {
        line += " " + cell + " |";
    }
    return line + "\n";
}

std::string verdict(bool met, double value)
{
    // The NaN check comes first, because any comparison with NaN is false and would otherwise
    // print "missed".
    return std::isnan(value) ? kMissing : met ? "met" : "**missed**";
}

} // namespace

TableReporter::TableReporter(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular)
{
}

void TableReporter::ReportRuns(const std::vector<Run>& runs)
{
    std::vector<Run> shown;
    for (const Run& run : runs) {
        // Aggregate rows are not stored, so medians are recomputed from the raw repetitions;
        // errored or zero-iteration runs add no sample.
        if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
            Sample sample{run.real_accumulated_time / double(run.iterations), {}};
            for (const auto& [name, counter] : run.counters) {
                sample.counters[name] = counter.value;
            }
            // function_name holds no repetition suffix, so every repetition of a benchmark lands
            // in one vector.
            m_samples[run.run_name.function_name].push_back(sample);
        }
        const bool repeated = run.repetitions > 1;
        // Errors are always shown; a benchmark run once shows its own row, and a repeated one only
        // its median aggregate.
        if (run.error_occurred || (!repeated && run.run_type == Run::RT_Iteration) ||
            (repeated && run.aggregate_name == kMedian)) {
            shown.push_back(run);
        }
    }
    if (!shown.empty()) {
        ConsoleReporter::ReportRuns(shown);
    }
}

double TableReporter::median(const std::string& name, const Figure& figure) const
{
    const auto found = m_samples.find(name);
    if (found == m_samples.end() || found->second.empty()) {
        return NAN;
    }
    std::vector<double> values;
    for (const Sample& sample : found->second) {
        values.push_back(figure(sample));
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // Four values {1, 2, 3, 4} give middle 2 and (2 + 3) / 2 = 2.5; five give values[2].
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

TableReporter::Figure TableReporter::counter(const char* name)
{
    // The lambda keeps the pointer, not a copy, so the name must outlive the Figure; a sample
    // without the counter yields NaN.
    return [name](const Sample& sample) {
        const auto found = sample.counters.find(name);
        return found == sample.counters.end() ? NAN : found->second;
    };
}

double TableReporter::throughputGoal(NotificationSample::Size size)
{
    // Every size other than ProgressOnly is held to the large-frame goal.
    return size == NotificationSample::ProgressOnly ? kProgressGoal : kLargeFrameGoal;
}

std::string TableReporter::tables() const
{
    return throughputTable() + "\n" + streamTable() + "\n" + startupTable() + "\n" + memoryTable() +
           "\n" + idleTable();
}

std::string TableReporter::throughputTable() const
{
    std::string table =
        format("## Notification throughput (median of %d runs)\n\n", ThroughputBench::kRuns) +
        row({"Size", "Frame bytes", "Link frames/s", "Link MB/s", "Limit frames/s", "Limit MB/s",
             "Ratio", "Goal", ""}) +
        "|---|--:|--:|--:|--:|--:|--:|--:|---|\n";
    for (const NotificationSample::Size size : NotificationSample::kSizes) {
        const std::string name = NotificationSample::name(size);
        const std::string link = ThroughputBench::kLinkPrefix + name;
        const std::string limit = ThroughputBench::kLimitPrefix + name;
        const double linkFrames = median(link, counter(kFramesPerSecond));
        const double linkBytes = median(link, counter(kBytesPerSecond));
        const double limitFrames = median(limit, counter(kFramesPerSecond));
        // Ratio of the link to its limit. Frame bytes below come from bytes/s over frames/s:
        // 80,000,000 over 10,000 is 8000.
        const double ratio = linkFrames / limitFrames;
        const double goal = throughputGoal(size);
        table +=
            row({name, number("%.0f", linkBytes / linkFrames), rate(linkFrames),
                 number("%.1f", linkBytes / kMega), rate(limitFrames),
                 number("%.1f", median(limit, counter(kBytesPerSecond)) / kMega),
                 number("%.2f", ratio), format("≥ %.2f", goal), verdict(ratio >= goal, ratio)});
    }
    return table;
}

std::string TableReporter::startupTable() const
{
    const auto millis = [this](const char* name) {
        // Seconds per iteration, as milliseconds.
        return median(name, [](const Sample& sample) { return sample.seconds; }) * kMillisPerSecond;
    };
    const double runner = millis(StartupBench::kRunner);
    const double emptyApp = millis(StartupBench::kEmptyApp);
    const double client = millis(StartupBench::kPosixClient);
    // The limit is the two medians added: an empty app of 12 ms and a client of 3 ms give 15 ms,
    // and a runner of 17 ms gives 1.13, within the 1.25 goal.
    const double limit = emptyApp + client;
    const double ratio = runner / limit;
    return format("## Start-up to START_SCAN_REQUEST (median of %d starts)\n\n",
                  StartupBench::kRuns) +
           row({"Program", "Median"}) + "|---|--:|\n" +
           row({"runner (`norvo-scheduled-scan`), spawn to request seen",
                number("%.2f ms", runner)}) +
           row({"empty `QCoreApplication` program, spawn to running",
                number("%.2f ms", emptyApp)}) +
           row({"minimal POSIX-socket client, spawn to request seen", number("%.2f ms", client)}) +
           row({"**limit**: the two together", number("%.2f ms", limit)}) + "\n" +
           row({"Ratio runner / limit", "Goal", ""}) + "|--:|--:|---|\n" +
           row({number("%.2f", ratio), format("≤ %.2f", kStartupGoal),
                verdict(ratio <= kStartupGoal, ratio)}) +
           "\n" +
           bindingTable(millis(StartupBench::kBoundAtStart), millis(StartupBench::kBoundLazily));
}

// The cost keeps its sign through %+.2f: 15.40 against 15.10 prints "+0.30 ms".
std::string TableReporter::bindingTable(double boundAtStart, double boundLazily)
{
    return format("Immediate binding (median of %d starts each, spawn to request seen):\n\n",
                  StartupBench::kBindingRuns) +
           row({"Runner as packaged (`-z now`)", "Runner bound lazily (`-z lazy`)", "Cost",
                "Goal"}) +
           "|--:|--:|--:|--:|\n" +
           row({number("%.2f ms", boundAtStart), number("%.2f ms", boundLazily),
                number("%+.2f ms", boundAtStart - boundLazily), kNoGoal});
}

std::string TableReporter::memoryTable() const
{
    // The memory counters are printed directly as KiB.
    const auto kib = [this](const char* name) { return median(MemoryBench::kName, counter(name)); };
    const double first = kib(MemoryBench::kResidentAfterFirst);
    const double peak = kib(MemoryBench::kPeakAtEnd);
    // Growth is the end's high-water mark less the resident size after the first notifications:
    // 30,000 − 29,500 = 500 KiB, under the 1024 KiB goal, which prints as "< 1 MiB".
    const double growth = peak - first;
    return format("## Runner memory over %d notifications\n\n", MemoryBench::kNotifications) +
           row({format("VmRSS after the first %d", MemoryBench::kFirst), "VmHWM at the end",
                "VmRSS at the end", "Growth", "Goal", ""}) +
           "|--:|--:|--:|--:|--:|---|\n" +
           row({number("%.0f KiB", first), number("%.0f KiB", peak),
                number("%.0f KiB", kib(MemoryBench::kResidentAtEnd)), number("%.0f KiB", growth),
                format("< %.0f MiB", kGrowthGoalKiB / kKiBPerMiB),
                verdict(growth < kGrowthGoalKiB, growth)});
}

std::string TableReporter::idleTable() const
{
    // With a goal of 0, a single voluntary switch in the median misses.
    const double wakeUps = median(IdleBench::kName, counter(IdleBench::kWakeUps));
    return "## Runner idle while the file-check daemon is silent during a scan\n\n" +
           row({format("Voluntary context switches over %d s", IdleBench::kSilenceSeconds), "Goal",
                ""}) +
           "|--:|--:|---|\n" +
           row({number("%.0f", wakeUps), format("%.0f", kWakeUpGoal),
                verdict(wakeUps <= kWakeUpGoal, wakeUps)});
}

std::string TableReporter::streamTable() const
{
    const auto frames = [this](const char* name) {
        return median(name, counter(RunnerStreamBench::kFramesPerSecond));
    };
    const double progress = frames(RunnerStreamBench::kProgressOnly);
    const double threats = frames(RunnerStreamBench::kWithThreats);
    // Progress-only and one-in-N-threats throughput as a ratio, held to no goal.
    return format("## Runner end to end, stderr to a file (median of %d runs)\n\n",
                  RunnerStreamBench::kRuns) +
           format("Each run streams %d notifications of the runner's task and the one that ends "
                  "it.\n\n",
                  RunnerStreamBench::kNotifications) +
           row({"Progress only, frames/s",
                format("One in %d with a threat, frames/s", RunnerStreamBench::kThreatEvery),
                "Ratio with threats / progress only", "Goal"}) +
           "|--:|--:|--:|--:|\n" +
           row({rate(progress), rate(threats), number("%.2f", threats / progress), kNoGoal});
}
