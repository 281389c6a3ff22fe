/*
 * Spawns a program with posix_spawn and tracks it until it is reaped. The child's environment is
 * the parent's with each override replacing the variable of the same name. Its stdout goes to a
 * given descriptor or to /dev/null, and its stderr goes to a truncated file. The steady clock is
 * read just before the spawn, so a caller can time start-up from it. waitForExit polls a
 * non-blocking waitpid until a deadline, and the destructor kills and reaps any child still
 * unreaped.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

constexpr auto kReapPoll = std::chrono::milliseconds(1);
constexpr int kStdout = 1;
constexpr int kStderr = 2;

std::string variableName(const std::string& entry)
{
    // find returns npos when there is no '=', so substr takes the whole entry; "PATH=/bin" gives
    // "PATH".
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> result;
    // An inherited entry is dropped when any override has its name, and the overrides are appended
    // in their own order: HOME=a inherited with override HOME=b leaves only HOME=b, at the end.
    for (char** entry = environ; *entry; ++entry) {
        const std::string name = variableName(*entry);
        bool replaced = false;
        for (const std::string& added : overrides) {
            replaced = replaced || variableName(added) == name;
        }
        if (!replaced) {
            result.emplace_back(*entry);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        // The pointers aim into the strings' buffers, so argv and envp must stay alive and
        // unchanged until posix_spawn has returned.
        pointers.push_back(s.data());
    }
    // exec-style arrays end with a null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const Options& options)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envp = environmentWith(options.environment);
    // Built before the clock starts: a start-up figure begins with the spawn itself.
    const std::vector<char*> argPointers = pointersTo(argv);
    const std::vector<char*> envPointers = pointersTo(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, kStdout);
    } else {
        // O_WRONLY on /dev/null discards whatever the child prints.
        posix_spawn_file_actions_addopen(&actions, kStdout, "/dev/null", O_WRONLY, 0);
    }
    // Owner-only permissions; O_TRUNC empties the file at each spawn.
    posix_spawn_file_actions_addopen(&actions, kStderr, options.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    m_startedAt = std::chrono::steady_clock::now();
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argPointers.data(),
                    envPointers.data()) != 0) {
        // posix_spawn returns an error number instead of setting the pid, so -1 marks a child that
        // never started.
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    // The blocking waitpid after SIGKILL leaves no zombie behind.
    if (started() && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!started() || m_reaped) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once the child has
        // ended.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            // A child ended by a signal has no exit status, so it gives nullopt, as a timeout
            // does; later calls return nullopt because m_reaped is set.
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        }
        // The deadline is checked after a reap attempt, so a zero timeout still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kReapPoll);
    }
}
