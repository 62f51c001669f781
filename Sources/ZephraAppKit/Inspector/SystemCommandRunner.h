#pragma once

#include "ZephraAppKit/Inspector/CommandRunning.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

// Runs a program without a shell, on the widened tool search path, with
// prompts and optional git locks off, a time limit and a 1 MiB output cap.
// Stateless: any number of threads may run through one.
class SystemCommandRunner final : public CommandRunning {
public:
    static constexpr std::int64_t outputCap = 1048576;

    std::optional<CommandResult> run(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& folder, double timeout, std::stop_token token) const override;

    // The program `run` would start: a name with "/" is that file when it is
    // executable, any other name is looked up on the widened `path`.
    static std::optional<std::filesystem::path> resolve(const std::string& executable,
        const std::optional<std::string>& path);
};

} // namespace zephra
