#pragma once

#include <optional>
#include <string_view>

namespace zephra {

// What the main window shows: general conversations, agent sessions in a
// project, or media generation. Stored as its text under "windowMode".
enum class WindowMode { chat, code, studio };

inline constexpr std::string_view windowModeKey = "windowMode";

std::string_view toText(WindowMode mode);
// Exact, case-sensitive; absent for any other text.
std::optional<WindowMode> windowModeFromText(std::string_view text);

} // namespace zephra
