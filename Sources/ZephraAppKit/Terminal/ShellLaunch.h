#pragma once

#include <map>
#include <string>
#include <vector>

namespace zephra {

// How a tab's shell is started.
struct ShellLaunch {
    std::string executable;
    std::vector<std::string> arguments; // zeroth included
    std::map<std::string, std::string> extraEnvironment;
    bool hasIntegration = false; // the shell will print our marks
    bool bracketedPaste = false; // commands typed for the agent go between paste brackets
    bool operator==(const ShellLaunch&) const = default;
};

} // namespace zephra
