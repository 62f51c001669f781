#pragma once

#include "ZephraCodeKit/Engine/SlashCommandInfo.h"

#include <string_view>
#include <vector>

namespace zephra {

namespace CommandPalette {

// The commands that match a query, in display order: sorted by name, those
// whose name begins with the query first, then those whose name holds it,
// then those whose description holds it (case-insensitive). Every command
// for an empty query.
std::vector<SlashCommandInfo> filter(std::vector<SlashCommandInfo> commands, std::string_view query);

} // namespace CommandPalette

} // namespace zephra
