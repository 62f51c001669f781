/*
 * Runs a program with posix_spawnp, with its standard input read from /dev/null and its standard
 * output and error written to one temporary log file. isRunning reaps the child without blocking
 * and caches its exit status. stop escalates from SIGTERM to SIGKILL, and the destructor stops the
 * child before removing the log.
 */
#include "Peers/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zephra::testing {

namespace {

// Drops each inherited entry whose name, the text before the first '=', matches an added entry,
// then appends the added ones. For example, "HOME=/tmp" replaces the inherited HOME.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (auto& added : extra)
            replaced = replaced || nameOf(added) == nameOf(text);
        if (!replaced)
            merged.push_back(std::move(text));
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers point into the strings' buffers, so `texts` must outlive their use; the trailing
// null ends the list as spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Frees the spawn attributes on every path out.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

} // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> arguments,
    std::vector<std::string> environment, std::filesystem::path workingDirectory)
{
    // mkstemp creates the file under a unique name. It is closed at once because the child reopens
    // it by path for appending.
    std::string logTemplate = (std::filesystem::temp_directory_path() / "zephra-child-XXXXXX").string();
    int logFD = mkstemp(logTemplate.data());
    if (logFD < 0)
        throw std::runtime_error("cannot create a log file for " + program);
    close(logFD);
    m_logPath = logTemplate;

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, m_logPath.c_str(), O_WRONLY | O_APPEND, 0);
    // Duplicating stdout onto stderr after the open makes both streams write to the same log file.
    posix_spawn_file_actions_adddup2(&files.actions, STDOUT_FILENO, STDERR_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&files.actions, workingDirectory.c_str());

    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = mergedEnvironment(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    int result = posix_spawnp(&m_pid, program.c_str(), &files.actions, nullptr, argvPointers.data(), envPointers.data());
    if (result != 0) {
        std::filesystem::remove(m_logPath);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(result));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove(m_logPath, ignored);
}

bool ChildProcess::isRunning()
{
    if (m_exitStatus)
        return false;
    int status = 0;
    // Any result other than the pid, such as 0 while the child still runs, counts as running. Once
    // the child is reaped, its status is cached because the pid cannot be waited for twice.
    if (waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    // A death by signal is reported as 128 plus the signal number, the way a shell reports it.
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void ChildProcess::stop()
{
    if (!isRunning())
        return;
    kill(m_pid, SIGTERM);
    // Polls up to 100 times at 50 ms, about five seconds, before SIGKILL. The blocking waitpid
    // that follows reaps the child.
    for (int attempt = 0; attempt < 100 && isRunning(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (isRunning()) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_exitStatus = 128 + SIGKILL;
    }
}

std::string ChildProcess::output() const
{
    std::ifstream file(m_logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace zephra::testing
