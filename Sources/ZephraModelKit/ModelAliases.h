#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Short model names the user may type ("sonnet") and the default model.
namespace ModelAliases {

inline constexpr std::string_view defaultModel = "claude-sonnet-5-5";

// The default model for no name or a blank one; the model ID of an alias
// (any case, white space around it ignored); any other name trimmed but as
// typed.
std::string resolve(const std::optional<std::string>& name);

} // namespace ModelAliases

} // namespace zephra
