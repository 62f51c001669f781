/*
 * Tests EditTool on a scratch folder through a fixture whose context carries read state between
 * ReadTool and EditTool, so each file is first read in full the way a session would. Most cases
 * are tables of content, arguments and expected answer, checked in one loop. The refusal table
 * also checks the order in which the tool validates its input, and that no refusal changes a file.
 * Further tests cover repeated edits without a fresh read, file modes, and the non-overlapping
 * occurrence count.
 */
#include "ZephraCodeKit/Tools/EditTool.h"

#include "ZephraCodeKit/Tools/ReadTool.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

class EditToolTest : public ::testing::Test {
protected:
    // replace_all is set only when given, so a missing key and an explicit false stay distinct;
    // taking JSONValue rather than strings lets cases pass numbers or null to reach the argument
    // checks.
    ToolOutput edit(const std::string& path, const JSONValue& oldString, const JSONValue& newString,
        std::optional<JSONValue> replaceAll = std::nullopt)
    {
        JSONObject input({ { "file_path", path }, { "old_string", oldString }, { "new_string", newString } });
        if (replaceAll)
            input.set("replace_all", *replaceAll);
        return EditTool().run(JSONValue(input), context, {});
    }
    // Writes the file, then reads it whole through ReadTool with the shared context, so a later
    // edit finds it marked as fully read; the ReadTool output itself is ignored.
    std::string fullyRead(std::string_view name, std::string_view content, mode_t mode = 0644)
    {
        auto path = tree.write(name, content, mode);
        ReadTool().run(object({ { "file_path", path } }), context, {});
        return path;
    }

    TestFolder tree;
    // One context for the whole fixture, rooted at the tree, so what ReadTool records is what
    // EditTool later checks.
    ToolContext context { tree.path() };
};

} // namespace

TEST_F(EditToolTest, ReplacesOnceOrEverywhere)
{
    struct Case {
        const char* content;
        const char* oldString;
        const char* newString;
        std::optional<JSONValue> replaceAll;
        const char* result;
        const char* answerEnd;
    };
    // "aaa" with "aa" becomes "Xa", so a single replacement takes the leftmost match; replace_all
    // true with one match still answers "1 replacements made."; an empty new_string deletes; a
    // CRLF ending is kept.
    const Case cases[] = {
        { "let x = 1\n", "x = 1", "x = 2", std::nullopt, "let x = 2\n", "1 replacement made." },
        { "a b a\n", "a", "c", true, "c b c\n", "2 replacements made." },
        { "one\n", "one", "two", true, "two\n", "1 replacements made." },
        { "aaa", "aa", "X", std::nullopt, "Xa", "1 replacement made." },
        { "keep this; drop this", "; drop this", "", false, "keep this", "1 replacement made." },
        { "\xC3\xA9t\xC3\xA9\r\n", "t\xC3\xA9", "T", std::nullopt, "\xC3\xA9T\r\n", "1 replacement made." },
    };
    for (const auto& c : cases) {
        auto path = fullyRead("file.txt", c.content);
        auto output = edit(path, c.oldString, c.newString, c.replaceAll);
        // The whole answer is compared, path included, and the file's bytes after the edit.
        EXPECT_EQ(output, ToolOutput("The file " + path + " has been updated. " + c.answerEnd, false)) << c.content;
        EXPECT_EQ(tree.read("file.txt"), c.result);
    }
}

TEST_F(EditToolTest, RefusalsLeaveTheFileAlone)
{
    auto text = fullyRead("text.txt", "two two\r\nline\r\n");
    // The bytes that fail UTF-8 come after 1000 ASCII bytes, so a check of only the start of the
    // file would let them through.
    auto invalid = fullyRead("latin1.txt", std::string(1000, 'a') + "\n\xE9t\xE9\n");
    auto empty = fullyRead("empty.txt", "");
    auto composed = fullyRead("nfc.txt", "caf\xC3\xA9\n");
    auto folder = tree.folder("dir");
    auto unread = tree.write("unread.txt", "x");
    // Read from offset 5 only, so this file counts as partly read and is refused.
    auto partial = tree.write("partial.txt", "1\n2\n3\n4\n5\n6\n");
    ReadTool().run(object({ { "file_path", partial }, { "offset", 5 } }), context, {});
    struct Case {
        std::string path;
        JSONValue oldString;
        JSONValue newString;
        std::optional<JSONValue> replaceAll;
        std::string message;
    };
    // Each case trips one check and passes all earlier ones: argument types, existence, prior full
    // read, empty old_string, identical strings, UTF-8, not found, then several matches; the
    // string "true" is not a boolean, so replace_all does not apply and two matches are refused;
    // "two\nline" misses because the file ends its lines with CRLF.
    const Case cases[] = {
        { text, 5, "x", std::nullopt, "file_path, old_string and new_string are required" },
        { text, "two", nullptr, std::nullopt, "file_path, old_string and new_string are required" },
        { tree / "none.txt", "a", "b", std::nullopt, "File does not exist: " + tree / "none.txt" },
        { unread, "x", "y", std::nullopt, "File has not been read yet. Read it first before editing." },
        { folder, "x", "y", std::nullopt, "File has not been read yet. Read it first before editing." },
        { partial, "5", "y", std::nullopt, "File was only partially read. Read the whole file before editing it." },
        { text, "", "y", std::nullopt, "old_string must not be empty" },
        { text, "two", "two", std::nullopt, "old_string and new_string are identical; nothing to change" },
        { invalid, "aaa", "b", std::nullopt, "File is not valid UTF-8; refusing to edit it." },
        { text, "two\nline", "x", std::nullopt, "String to replace not found in file." },
        { empty, "x", "y", std::nullopt, "String to replace not found in file." },
        { text, "two", "three", std::nullopt,
            "Found 2 matches of old_string. Provide more surrounding context to make it unique, or set replace_all to true." },
        { text, "two", "three", "true",
            "Found 2 matches of old_string. Provide more surrounding context to make it unique, or set replace_all to true." },
        // Text that differs only in normalisation is a different text.
        { composed, "cafe\xCC\x81", "x", std::nullopt, "String to replace not found in file." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit(c.path, c.oldString, c.newString, c.replaceAll), ToolOutput::error(c.message)) << c.message;
    }
    // After every refusal above, the file still holds its original bytes.
    EXPECT_EQ(tree.read("text.txt"), "two two\r\nline\r\n");
    // An empty input object fails the same required-argument check as wrong types do.
    EXPECT_EQ(EditTool().run(object({}), context, {}), ToolOutput::error("file_path, old_string and new_string are required"));
}

// The second edit needs no new read, so an edit keeps the file marked as fully read; mode 0750
// survives the rewrite.
TEST_F(EditToolTest, AnEditedFileStaysFullyReadAndKeepsItsMode)
{
    auto script = fullyRead("run.sh", "#!/bin/sh\necho one\n", 0750);
    EXPECT_FALSE(edit(script, "one", "two").isError);
    EXPECT_FALSE(edit(script, "two", "three").isError);
    EXPECT_EQ(tree.read("run.sh"), "#!/bin/sh\necho three\n");
    EXPECT_EQ(modeOf(script), 0750u);
}

// Matches do not overlap: "aaaa" holds "aa" twice, not three times; an empty text has none.
TEST_F(EditToolTest, CountsOccurrencesWithoutOverlap)
{
    EXPECT_EQ(EditTool::occurrences("aaaa", "aa"), 2u);
    EXPECT_EQ(EditTool::occurrences("abcabc", "abc"), 2u);
    EXPECT_EQ(EditTool::occurrences("", "a"), 0u);
}
