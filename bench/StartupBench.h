#pragma once

// The runner's time from its start to the scan request, against an empty Qt program's start plus
// the same exchange made over plain sockets; and the runner as packaged, bound at start, against
// itself bound lazily, for what immediate binding costs.
namespace StartupBench {

inline constexpr const char* kRunner = "startup/runner";
inline constexpr const char* kEmptyApp = "startup/empty QCoreApplication";
inline constexpr const char* kPosixClient = "startup/POSIX client exchange";
inline constexpr int kRuns = 20;
inline constexpr const char* kBoundAtStart = "startup/runner bound at start";
inline constexpr const char* kBoundLazily = "startup/runner bound lazily";
// The cost is a fraction of a millisecond, far below the spread of single starts.
inline constexpr int kBindingRuns = 200;

void registerAll();

} // namespace StartupBench
