#include "ZephraModelKit/Support/ShellQuoting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zephra {
namespace {

namespace fs = std::filesystem;

// What bash prints for each line of `script`, one argument of printf per line.
std::string bashOutput(const std::string& script)
{
    std::string pattern = (fs::temp_directory_path() / "shell-quoting-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return "cannot make a folder";
    fs::path folder = pattern;
    std::ofstream(folder / "script.sh") << script;
    std::string command = "cd " + shellquote::word(folder.string()) + " && bash --norc --noprofile script.sh > out 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(folder / "out", std::ios::binary);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(folder);
    return status == 0 ? output : "bash failed: " + output;
}

TEST(ShellQuoting, EveryContextGivesBashTheTextBack)
{
    const std::string hostile[] = {
        "plain", "", "it's", "'", "''\\'", "$(touch pwned)", "`touch pwned`", "${HOME}", "a\"b", "back\\slash\\",
        "new\nline", "tab\there", "\x1b]0;title\x07", "!event", "*?[a]", "ação 日本", "$'x'", "\\x41",
    };
    std::string script;
    std::string expected;
    for (const std::string& text : hostile) {
        script += "printf '[%s]' " + shellquote::word(text) + "\n";
        script += "printf '[%s]' '" + shellquote::insideSingleQuotes(text) + "'\n";
        script += "printf '[%s]' \"" + shellquote::insideDoubleQuotes(text) + "\"\n";
        script += "printf '[%s]' $'" + shellquote::insideDollarQuotes(text) + "'\n";
        for (int context = 0; context < 4; ++context)
            expected += "[" + text + "]";
    }
    // Had any substitution run, its text would be missing from the output.
    EXPECT_EQ(bashOutput(script), expected);
}

TEST(ShellQuoting, DollarQuotesShowControlsAsEscapes)
{
    EXPECT_EQ(shellquote::insideDollarQuotes("a\nb\tc\rd\x1b" "e\x7f'\\"), "a\\nb\\tc\\rd\\x1Be\\x7F\\'\\\\");
}

} // namespace
} // namespace zephra
