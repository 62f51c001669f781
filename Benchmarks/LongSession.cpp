/*
 * Produces the shared long session on demand. longSessionMessage derives each message from its
 * index alone, so any prefix can be rebuilt identically without state. Indices cycle through a
 * prompt, an assistant Read call and that call's result. toolOutput fills the results from five
 * fixed lines.
 */
#include "LongSession.h"

#include <vector>

namespace zephra::benchmarks {

std::string toolOutput(std::size_t bytes, std::size_t seed)
{
    static const std::vector<std::string> lines {
        "    if (auto found = cache.find(key); found != cache.end()) return found->second; // \"hit\"\n",
        "src/Sources/ZephraCodeKit/Sessions/SessionStore.cpp:214:    writer.key(\"timestamp\").string(entry.timestamp);\n",
        "\tprintf(\"%s\\n\", path.c_str()); /* é, ç, ã */\n",
        "drwxr-xr-x  4 user user  4096 Mar  1 14:05 build/test/Tests\n",
        "  - [ ] check the \\\"escaped\\\" case and C:\\\\Windows\\\\path\n",
    };
    std::string text;
    text.reserve(bytes + 128);
    // Starting at the seed rotates which line comes first. The resize may then cut the last line
    // short so the length is exact.
    for (std::size_t i = seed; text.size() < bytes; ++i)
        text += lines[i % lines.size()];
    text.resize(bytes);
    return text;
}

Message longSessionMessage(std::size_t index)
{
    // Result sizes cycle by turn % 7. For example, index 5 is turn 1, case 2, giving a result of
    // 3600 bytes seeded with 1.
    static const std::size_t resultSizes[] { 900, 3600, 7300, 11000, 18300, 36600, 26500 };
    // Each turn has three messages. For example, index 7 is turn 2, case 1: a call named toolu_2
    // reading file2.cpp at offset 2.
    std::size_t turn = index / 3;
    switch (index % 3) {
    case 0:
        return Message::user("Please look at step " + std::to_string(turn) + " of the build and fix what fails in src/main.cpp");
    case 1:
        return Message { Role::assistant,
            { TextBlock { "I will read the file first." },
                ToolUseBlock { "toolu_" + std::to_string(turn), "Read",
                    JSONValue::object({ { "file_path", "/home/user/project/src/file" + std::to_string(turn % 97) + ".cpp" },
                        { "offset", static_cast<double>(turn % 400) }, { "limit", 2000 } }) } },
            std::nullopt };
    default:
        // The result reuses the id of the call in the message before it, so the two pair up.
        return Message { Role::user,
            { ToolResultBlock { "toolu_" + std::to_string(turn), toolOutput(resultSizes[turn % 7], turn), false } },
            std::nullopt };
    }
}

} // namespace zephra::benchmarks
