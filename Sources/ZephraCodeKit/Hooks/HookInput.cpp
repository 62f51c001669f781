#include "ZephraCodeKit/Hooks/HookInput.h"

namespace zephra {

JSONValue HookInput::json() const
{
    JSONObject object {
        { "hook_event_name", toText(event) },
        { "session_id", sessionID },
        { "cwd", cwd },
        { "transcript_path", transcriptPath },
    };
    if (toolName)
        object.set("tool_name", *toolName);
    if (toolInput)
        object.set("tool_input", *toolInput);
    if (toolResponse)
        object.set("tool_response", *toolResponse);
    if (prompt)
        object.set("prompt", *prompt);
    return JSONValue(std::move(object));
}

} // namespace zephra
