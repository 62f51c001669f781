#pragma once

#include "ZephraModelKit/Support/ProcessEnvironment.h"

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zephra {

// What a child finds at one of its descriptors as it starts: a copy of a
// descriptor (ours, or one given to the child earlier in the list), or a file
// the child itself opens, so that no other child ever holds it.
struct ChildDescriptor {
    int number = -1;
    int source = -1;
    std::string path;
    int flags = 0;

    static ChildDescriptor copy(int source, int number);
    static ChildDescriptor opened(std::string path, int flags, int number);
};

// How a child starts. Every program this system starts goes through
// `launchChild`, so that each one gets the same hygiene: a process group or
// session of its own, an empty signal mask, the signals we ignore back at
// their defaults, and none of our descriptors but those it is given.
struct ChildLaunchOptions {
    enum class Leadership { processGroup, session };

    std::string executable; // a path, or a bare name when `searchPath`
    bool searchPath = false; // a bare name is looked up in this process's PATH
    std::vector<std::string> arguments; // the whole vector, program name first
    std::optional<std::vector<std::string>> environment; // "NAME=value"; nothing: ours
    std::optional<std::filesystem::path> directory; // nothing: ours
    Leadership leadership = Leadership::processGroup;
    // Opened first, at descriptor 0, in a new session: it becomes the
    // child's controlling terminal. Implies `Leadership::session`.
    std::optional<std::string> controllingTerminal;
    // Applied in order, after the controlling terminal.
    std::vector<ChildDescriptor> descriptors;
    // Every descriptor above 2 that is not given above is closed in the
    // child, whatever its flags: strays opened without close-on-exec by a
    // library never reach it.
    bool closeOthers = true;
    // Back at their default action in the child.
    std::vector<int> defaultSignals { SIGPIPE };
};

struct ChildLaunchResult {
    pid_t pid = -1;
    int error = 0; // errno of the failed start
    explicit operator bool() const { return error == 0; }
};

// Starts the child under the process-wide launch lock. From the first launch
// on SIGPIPE is ignored in this process: a write to a child that has gone
// then fails with EPIPE instead of ending us.
ChildLaunchResult launchChild(const ChildLaunchOptions& options);

// "NAME=value" entries of an environment.
std::vector<std::string> environmentEntries(const ProcessEnvironment& environment);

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

} // namespace zephra
