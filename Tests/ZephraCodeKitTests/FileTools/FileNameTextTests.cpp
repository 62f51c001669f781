#include "ZephraCodeKit/Tools/FileNameText.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::filetools;

TEST(FileNameText, ShowsBytesThatAreNotUTF8AsEscapes)
{
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        { "plain.txt", "plain.txt" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "caf\xE9", "caf\\xE9" },
        { "\xC3(", "\\xC3(" },
        { "\xED\xA0\x80", "\\xED\\xA0\\x80" }, // a surrogate
        { "\xF0\x9F\x98", "\\xF0\\x9F\\x98" }, // cut short
        { "a\\xE9", "a\\xE9" },                // an escape-like name that is valid text
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameText::shown(c.name), c.shown) << c.name;
}

TEST(FileNameText, TakesAShownNameBackToTheFileOnDisk)
{
    TestFolder tree;
    auto latin = tree.write("caf\xE9", "");
    EXPECT_EQ(FileNameText::onDisk(tree / "caf\\xE9"), latin);
    EXPECT_EQ(FileNameText::onDisk(tree / "caf\\xe9"), latin);
    // A name that really is written with a backslash wins.
    auto literal = tree.write("caf\\xE9", "");
    EXPECT_EQ(FileNameText::onDisk(tree / "caf\\xE9"), literal);
    // Nothing at either: the text as written.
    EXPECT_EQ(FileNameText::onDisk(tree / "new\\xE9"), tree / "new\\xE9");
    EXPECT_EQ(FileNameText::onDisk(tree / "x\\x41"), tree / "x\\x41");
}
