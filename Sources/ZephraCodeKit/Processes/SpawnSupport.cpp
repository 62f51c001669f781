#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {

namespace SpawnSupport {

std::mutex& spawnLock()
{
    static std::mutex lock;
    return lock;
}

void ignoreSIGPIPE()
{
    std::signal(SIGPIPE, SIG_IGN);
}

int exitCode(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Close-on-exec by construction.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

ExecVector::ExecVector(std::vector<std::string> strings)
    : m_strings(std::move(strings))
{
    m_pointers.reserve(m_strings.size() + 1);
    for (auto& string : m_strings)
        m_pointers.push_back(string.data());
    m_pointers.push_back(nullptr);
}

ExecVector ExecVector::arguments(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    return ExecVector(std::move(strings));
}

ExecVector ExecVector::environment(const ProcessEnvironment& environment)
{
    std::vector<std::string> strings;
    strings.reserve(environment.size());
    for (const auto& [key, value] : environment)
        strings.push_back(key + "=" + value);
    return ExecVector(std::move(strings));
}

GroupLeaderAttributes::GroupLeaderAttributes()
{
    posix_spawnattr_init(&m_attributes);
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&m_attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&m_attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&m_attributes, &mask);
}

GroupLeaderAttributes::~GroupLeaderAttributes()
{
    posix_spawnattr_destroy(&m_attributes);
}

FileActions::FileActions()
{
    posix_spawn_file_actions_init(&m_actions);
}

FileActions::~FileActions()
{
    posix_spawn_file_actions_destroy(&m_actions);
}

void FileActions::open(int fd, const char* path, int flags, mode_t mode)
{
    posix_spawn_file_actions_addopen(&m_actions, fd, path, flags, mode);
}

void FileActions::dup2(int from, int to)
{
    posix_spawn_file_actions_adddup2(&m_actions, from, to);
}

void FileActions::close(int fd)
{
    posix_spawn_file_actions_addclose(&m_actions, fd);
}

void FileActions::chdir(const std::string& directory)
{
    posix_spawn_file_actions_addchdir_np(&m_actions, directory.c_str());
}

void FileActions::closeFrom(int lowest)
{
    posix_spawn_file_actions_addclosefrom_np(&m_actions, lowest);
}

} // namespace SpawnSupport

} // namespace zephra
