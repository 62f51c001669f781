#include "ZephraCodeKit/Hooks/HookEvent.h"

#include <algorithm>

namespace zephra {

std::string_view toText(HookEvent event)
{
    switch (event) {
    case HookEvent::sessionStart: return "SessionStart";
    case HookEvent::sessionEnd: return "SessionEnd";
    case HookEvent::userPromptSubmit: return "UserPromptSubmit";
    case HookEvent::preToolUse: return "PreToolUse";
    case HookEvent::postToolUse: return "PostToolUse";
    case HookEvent::postToolUseFailure: return "PostToolUseFailure";
    case HookEvent::permissionRequest: return "PermissionRequest";
    case HookEvent::stop: return "Stop";
    case HookEvent::subagentStart: return "SubagentStart";
    case HookEvent::subagentStop: return "SubagentStop";
    case HookEvent::preCompact: return "PreCompact";
    case HookEvent::postCompact: return "PostCompact";
    case HookEvent::notification: return "Notification";
    }
    return {};
}

std::optional<HookEvent> hookEventFromText(std::string_view text)
{
    for (HookEvent event : allHookEvents) {
        if (toText(event) == text)
            return event;
    }
    return std::nullopt;
}

bool isFired(HookEvent event)
{
    return std::find(firedHookEvents.begin(), firedHookEvents.end(), event) != firedHookEvents.end();
}

} // namespace zephra
