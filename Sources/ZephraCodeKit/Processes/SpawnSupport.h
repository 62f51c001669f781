#pragma once

#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/ProcessEnvironment.h"
#include "ZephraModelKit/Support/WakeSignal.h" // for the users of the process areas

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace zephra {

// A file that a child finds open for reading at `descriptor` (opened in the
// child as it starts, so no other child ever holds it).
struct InheritedFile {
    int descriptor = -1;
    std::string path;
    bool operator==(const InheritedFile&) const = default;
};

// What every part that starts children shares.
namespace SpawnSupport {

// Held while creating children and descriptors that must reach none of them.
std::mutex& spawnLock();

// A write to a pipe whose reader has gone then fails with EPIPE instead of
// ending the application. Children get the default action back at spawn.
void ignoreSIGPIPE();

// This process's own environment (the foundation's, named here too for the
// process areas' callers).
using zephra::currentEnvironment;

// The exit status, or 128 plus the signal number.
int exitCode(int waitStatus);

// The system's text for an error number.
std::string errorText(int error);

// A process descriptor (pidfd) for a child: readable once it has exited.
// -1 when the kernel offers none.
int openProcessDescriptor(pid_t pid);

// NUL-terminated vectors for exec, owning their strings.
class ExecVector {
public:
    explicit ExecVector(std::vector<std::string> strings);
    static ExecVector arguments(const std::string& program, const std::vector<std::string>& arguments);
    static ExecVector environment(const ProcessEnvironment& environment);
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// Spawn attributes every child gets: leader of a new process group, SIGPIPE
// back to its default action, an empty signal mask.
class GroupLeaderAttributes {
public:
    GroupLeaderAttributes();
    ~GroupLeaderAttributes();
    GroupLeaderAttributes(const GroupLeaderAttributes&) = delete;
    GroupLeaderAttributes& operator=(const GroupLeaderAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

class FileActions {
public:
    FileActions();
    ~FileActions();
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void open(int fd, const char* path, int flags, mode_t mode = 0);
    void dup2(int from, int to);
    void close(int fd);
    void chdir(const std::string& directory);
    // Closes every descriptor from `lowest` up in the child, whatever its
    // flags (close_range).
    void closeFrom(int lowest);
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace SpawnSupport

} // namespace zephra
