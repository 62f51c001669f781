/*
 * Maps window modes to their stored texts and back.
 */
#include "ZephraAppKit/App/WindowMode.h"

namespace zephra {

std::string_view toText(WindowMode mode)
{
    switch (mode) {
    case WindowMode::chat:
        return "chat";
    case WindowMode::code:
        return "code";
    case WindowMode::studio:
        return "studio";
    }
    // An out-of-range enum value reads as code.
    return "code";
}

std::optional<WindowMode> windowModeFromText(std::string_view text)
{
    // Goes through toText, so both directions stay in step.
    for (auto mode : { WindowMode::chat, WindowMode::code, WindowMode::studio }) {
        if (toText(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace zephra
