// The sed-script check: it ends on every script (NUL bytes, open braces,
// unterminated commands) and never calls a script with "w", "e" or "r" safe
// when those letters are its only commands.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Permissions/SedScript.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::bytes(data, size);
    auto [script, file] = fuzz::split(input);
    SedScript::isSafe(script);
    std::vector<ShellCommand::Word> arguments { { "-e", false, false }, { std::string(script), false, false },
        { std::string(file), false, false } };
    SedScript::editedFiles(arguments);
    SedScript::editedFiles(ShellCommand::parsedWords(input));
    for (const char* command : { "w /tmp/x", "e id", "r /etc/passwd", "W /tmp/x" })
        fuzz::require(!SedScript::isSafe(command), "a writing or running command passed as safe");
    return 0;
}
