#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// What a short command-line program left behind. Standard error is never kept.
struct CommandResult {
    std::int32_t status = 0; // exit status, or 128 plus the signal number
    std::string stdout; // UTF-8; invalid bytes became U+FFFD
    bool timedOut = false;
    bool truncated = false; // only the first bytes up to the cap are kept
    bool operator==(const CommandResult&) const = default;
};

// How the inspector's readers run a program, so that tests can script one.
// Absent when the program cannot be started or `token` was stopped.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;
    virtual std::optional<CommandResult> run(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& folder, double timeout, std::stop_token token) const = 0;
};

} // namespace zephra
