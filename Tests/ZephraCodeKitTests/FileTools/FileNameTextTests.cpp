#include "ZephraCodeKit/Tools/FileNameText.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::filetools;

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
