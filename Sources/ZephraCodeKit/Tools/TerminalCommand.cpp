#include "ZephraCodeKit/Tools/TerminalCommand.h"

#include <cstdio>

namespace zephra::TerminalCommand {

std::optional<std::string> controlProblem(std::string_view command)
{
    std::size_t index = 0;
    while (index < command.size()) {
        unsigned char lead = static_cast<unsigned char>(command[index]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = lead < 0x80 ? lead : lead < 0xE0 ? lead & 0x1F : lead < 0xF0 ? lead & 0x0F : lead & 0x07;
        for (std::size_t i = 1; i < length && index + i < command.size(); ++i)
            scalar = (scalar << 6) | (static_cast<unsigned char>(command[index + i]) & 0x3F);
        index += length;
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
