#pragma once

#include "ZephraCodeKit/Hooks/HookEvent.h"
#include "ZephraModelKit/JSONValue.h"

#include <optional>
#include <string>

namespace zephra {

// One hook event as the agent loop describes it to the hook commands.
struct HookInput {
    HookEvent event = HookEvent::userPromptSubmit;
    std::string sessionID {};
    std::string cwd {};
    std::string transcriptPath {};
    std::optional<std::string> toolName {};
    std::optional<JSONValue> toolInput {};
    std::optional<JSONValue> toolResponse {};
    std::optional<std::string> prompt {};

    // What a hook command reads on its standard input: "hook_event_name",
    // "session_id", "cwd", "transcript_path", and "tool_name", "tool_input",
    // "tool_response" and "prompt" when set.
    JSONValue json() const;

    bool operator==(const HookInput&) const = default;
};

} // namespace zephra
