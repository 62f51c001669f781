/*
 * Orders slash commands for the palette. All commands are first sorted by name with
 * FileSuggestions::stringLess. For a non-empty query they are then split by lowercase matching
 * into three buckets, which are joined in priority order.
 */
#include "ZephraAppKit/Session/CommandPalette.h"

#include "ZephraCodeKit/Engine/FileSuggestions.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra::CommandPalette {

std::vector<SlashCommandInfo> filter(std::vector<SlashCommandInfo> commands, std::string_view query)
{
    // The sort is stable, so commands whose names compare equal keep the order they were given in.
    std::stable_sort(commands.begin(), commands.end(), [](const SlashCommandInfo& a, const SlashCommandInfo& b) {
        return FileSuggestions::stringLess(a.name, b.name);
    });
    auto needle = text::lowercased(query);
    if (needle.empty())
        return commands;
    std::vector<SlashCommandInfo> prefixed, named, described;
    // The else-if chain puts each command in the first bucket it matches only. Commands matching
    // none are dropped. Example: the query "ne" puts "new" in prefixed and "renew" in named.
    for (auto& command : commands) {
        auto name = text::lowercased(command.name);
        if (name.starts_with(needle))
            prefixed.push_back(std::move(command));
        else if (name.find(needle) != std::string::npos)
            named.push_back(std::move(command));
        else if (text::lowercased(command.description).find(needle) != std::string::npos)
            described.push_back(std::move(command));
    }
    // Each bucket was filled in sorted order, so names stay sorted within each group.
    prefixed.insert(prefixed.end(), std::make_move_iterator(named.begin()), std::make_move_iterator(named.end()));
    prefixed.insert(prefixed.end(), std::make_move_iterator(described.begin()),
        std::make_move_iterator(described.end()));
    return prefixed;
}

} // namespace zephra::CommandPalette
