#pragma once

#include "ZephraCodeKit/Engine/SlashCommandInfo.h"

#include <optional>
#include <string_view>
#include <vector>

namespace zephra {

// The application's own slash commands, offered beside the engine's.
struct BuiltInCommand {
    enum class Kind { newSession };

    // "new": "Começar uma sessão nova".
    static const std::vector<SlashCommandInfo>& entries();
    // The command a sent text is: exactly "/new" once trimmed.
    static std::optional<Kind> parse(std::string_view text);
};

} // namespace zephra
