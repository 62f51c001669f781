#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// What the system prompt says about the session's surroundings.
struct PromptEnvironment {
    struct Sandbox {
        bool allowNetwork = false;
        bool operator==(const Sandbox&) const = default;
    };

    std::string workingDirectory {};
    std::string platform; // the Linux distribution and kernel
    std::string shell {};
    std::string date; // yyyy-MM-dd
    bool isGitRepository = false;
    std::string model {};
    std::optional<Sandbox> sandbox {};
    bool offersNextSteps = false;

    bool operator==(const PromptEnvironment&) const = default;
};

// The coding system prompt: a fixed prefix, then the environment, the sandbox,
// the next-steps request, the instruction files and the host's extra
// instructions. A pure function of its inputs.
namespace SystemPromptBuilder {

extern const std::string_view staticPrefix;
extern const std::string_view nextStepsSection;

std::string build(const PromptEnvironment& environment, std::string_view memory,
    const std::optional<std::string>& extraInstructions);

} // namespace SystemPromptBuilder

} // namespace zephra
