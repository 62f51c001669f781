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

} // namespace SpawnSupport

} // namespace zephra
