/*
 * Lists the application's own slash commands and recognizes a sent text as one of them; only the
 * trimmed text "/new" gives a kind.
 */
#include "ZephraAppKit/Session/BuiltInCommand.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

const std::vector<SlashCommandInfo>& BuiltInCommand::entries()
{
    // A function-local static is built once, so every caller gets a reference to the same list.
    static const std::vector<SlashCommandInfo> list { { "new", "Começar uma sessão nova", std::nullopt } };
    return list;
}

std::optional<BuiltInCommand::Kind> BuiltInCommand::parse(std::string_view text)
{
    if (text::trimmingWhitespaceAndNewlines(text) == "/new")
        return Kind::newSession;
    return std::nullopt;
}

} // namespace zephra
