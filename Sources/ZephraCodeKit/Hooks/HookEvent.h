#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zephra {

// The events named in the "hooks" settings. Only the five in `firedHookEvents`
// are ever raised; the rest are recognised so the parser can say so.
enum class HookEvent {
    sessionStart,
    sessionEnd,
    userPromptSubmit,
    preToolUse,
    postToolUse,
    postToolUseFailure,
    permissionRequest,
    stop,
    subagentStart,
    subagentStop,
    preCompact,
    postCompact,
    notification,
};

inline constexpr std::array<HookEvent, 13> allHookEvents { HookEvent::sessionStart, HookEvent::sessionEnd,
    HookEvent::userPromptSubmit, HookEvent::preToolUse, HookEvent::postToolUse, HookEvent::postToolUseFailure,
    HookEvent::permissionRequest, HookEvent::stop, HookEvent::subagentStart, HookEvent::subagentStop,
    HookEvent::preCompact, HookEvent::postCompact, HookEvent::notification };

inline constexpr std::array<HookEvent, 5> firedHookEvents { HookEvent::userPromptSubmit, HookEvent::preToolUse,
    HookEvent::postToolUse, HookEvent::postToolUseFailure, HookEvent::stop };

// The exact, case-sensitive event name ("PreToolUse").
std::string_view toText(HookEvent event);
std::optional<HookEvent> hookEventFromText(std::string_view text);
bool isFired(HookEvent event);

} // namespace zephra
