#include "ZephraCodeKit/Tools/TerminalCommand.h"

#include "ZephraModelKit/Support/UTF8.h"

#include <cstdio>

namespace zephra::TerminalCommand {

std::optional<std::string> controlProblem(std::string_view command)
{
    std::size_t index = 0;
    while (index < command.size()) {
        auto decoded = utf8::decode(command, index);
        char32_t scalar = decoded.scalar;
        index += decoded.length;
        bool control = (scalar < 0x20 && scalar != 0x09 && scalar != 0x0A) || scalar == 0x7F
            || (scalar >= 0x80 && scalar <= 0x9F);
        if (control) {
            char code[16];
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(scalar));
            return std::string("The command contains a control character (U+") + code
                + "); only newlines and tabs are allowed.";
        }
    }
    return std::nullopt;
}

} // namespace zephra::TerminalCommand
