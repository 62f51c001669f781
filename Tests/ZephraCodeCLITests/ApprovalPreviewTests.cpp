/*
 * Tests for ApprovalPreview. noteCall records the input of each Edit or Write call the model made.
 * take, keyed by tool name and file path or command, returns that call's change as indented
 * "-"/"+" lines, at most once per call. The static diffText is checked for escaping control
 * characters and for cutting long changes.
 */
#include "zephra-code/ApprovalPreview.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

JSONValue edit(const std::string& path, const std::string& before, const std::string& after)
{
    return JSONValue::object({ { "file_path", path }, { "old_string", before }, { "new_string", after } });
}

} // namespace

TEST(ApprovalPreviewTests, EditsAndWritesShowTheirChange)
{
    ScratchFolder scratch;
    writeText(scratch / "kept.txt", "one\ntwo\nthree\n");
    ApprovalPreview previews(scratch.path());
    // The shared line "x = 1" is left out, so only the changed line appears as "- y = 2" and "+ y
    // = 3".
    previews.noteCall("Edit", edit("a.txt", "x = 1\ny = 2\n", "x = 1\ny = 3\n"));
    // A relative Write path is read against the scratch root, so the preview compares against
    // kept.txt's contents on disk.
    previews.noteCall("Write", JSONValue::object({ { "file_path", "kept.txt" }, { "content", "one\n2\nthree\n" } }));
    // This absolute path names no existing file, so the preview is headed "(a new file)".
    previews.noteCall("Write", JSONValue::object({ { "file_path", (scratch / "new.txt").string() }, { "content", "hello\n" } }));
    previews.noteCall("Bash", JSONValue::object({ { "command", "ls" } }));

    EXPECT_EQ(previews.take({ "Edit", "a.txt" }), "  - y = 2\n  + y = 3\n");
    EXPECT_EQ(previews.take({ "Write", "kept.txt" }), "  - two\n  + 2\n");
    EXPECT_EQ(previews.take({ "Write", (scratch / "new.txt").string() }), "  (a new file)\n  + hello\n");
    EXPECT_EQ(previews.take({ "Bash", "ls" }), "");
    // Each call is shown once; one the model never made shows nothing.
    EXPECT_EQ(previews.take({ "Edit", "a.txt" }), "");
}

TEST(ApprovalPreviewTests, SameFileCallsAreTakenInOrder)
{
    // The root does not exist, which shows Edit previews come from old_string and new_string
    // alone.
    ApprovalPreview previews("/nonexistent");
    // Two calls on the same file queue up and are taken first in, first out.
    previews.noteCall("Edit", edit("f", "a", "b"));
    previews.noteCall("Edit", edit("f", "c", "d"));
    EXPECT_EQ(previews.take({ "Edit", "f" }), "  - a\n  + b\n");
    EXPECT_EQ(previews.take({ "Edit", "f" }), "  - c\n  + d\n");
    previews.noteCall("Edit", edit("f", "e", "f"));
    // clear drops calls that were noted but not yet taken.
    previews.clear();
    EXPECT_EQ(previews.take({ "Edit", "f" }), "");
}

TEST(ApprovalPreviewTests, HostileTextIsShownAndLongChangesAreCut)
{
    // ESC and BEL are shown in caret form and the bidirectional override as "<U+202E>", so nothing
    // reaches the terminal raw.
    EXPECT_EQ(ApprovalPreview::diffText("", "evil\x1b]0;t\x07 \xe2\x80\xae" "x\n"), "  + evil^[]0;t^G <U+202E>x\n");
    std::string many;
    for (int i = 0; i < 50; ++i)
        many += "line " + std::to_string(i) + "\n";
    std::string shown = ApprovalPreview::diffText("", many);
    EXPECT_NE(shown.find("  + line 39\n"), std::string::npos);
    EXPECT_EQ(shown.find("line 40"), std::string::npos);
    EXPECT_TRUE(shown.ends_with("  … 10 more changed lines\n")) << shown;
}
