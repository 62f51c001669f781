/*
 * Exercises the write tool against a scratch folder: creating files and missing folders, refusing
 * to overwrite a file that has not been fully read, rejecting malformed arguments, keeping
 * permission bits, recording checkpoints, and throwing on filesystem failures. The fixture pairs a
 * TestFolder with a ToolContext rooted in it, so the read tracker is shared by the write tool and
 * the read tool. Order of calls matters: an existing file becomes writable only after a full read,
 * or after the tool itself created it.
 */
#include "ZephraCodeKit/Tools/WriteTool.h"

#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tools/ReadTool.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

// tree is declared before context on purpose: members are built in declaration order, and
// context's initializer calls tree.path().
class WriteToolTest : public ::testing::Test {
protected:
    // Both arguments are JSONValue so tests can pass numbers or null and reach the argument check;
    // the empty stop token never fires.
    ToolOutput write(const JSONValue& path, const JSONValue& content)
    {
        return WriteTool().run(object({ { "file_path", path }, { "content", content } }), context, {});
    }
    // Omitting offset and limit makes the read cover the whole file, which the tracker records as
    // a full read; a read with an offset (as at 244) leaves the file still unwritable.
    void readAll(const std::string& path) { ReadTool().run(object({ { "file_path", path } }), context, {}); }

    TestFolder tree;
    ToolContext context { tree.path() };
};

} // namespace

TEST_F(WriteToolTest, CreatesMissingFoldersAndWritesTheExactBytes)
{
    // CRLF, no trailing newline and non-ASCII bytes check that content is written byte for byte,
    // with no line-ending change or added newline.
    std::string content = "line one\r\nno final newline \xC3\xA9";
    EXPECT_EQ(write("deep/er/new.txt", content), ToolOutput("File created successfully at: " + tree / "deep/er/new.txt", false));
    EXPECT_EQ(tree.read("deep/er/new.txt"), content);
    EXPECT_EQ(modeOf(tree / "deep/er/new.txt"), 0644u);
    // A created file counts as fully read, which is what lets
    // AWrittenFileMayBeWrittenAgainWithoutReading overwrite it with no read.
    EXPECT_EQ(context.readTracker->state(tree / "deep/er/new.txt"), ReadState::full);

    EXPECT_EQ(write(tree / "empty.txt", ""), ToolOutput("File created successfully at: " + tree / "empty.txt", false));
    EXPECT_EQ(tree.read("empty.txt"), "");
}

TEST_F(WriteToolTest, OverwritingNeedsAFullRead)
{
    auto path = tree.write("notes.txt", "a\nb\nc\n");
    const auto refusal = ToolOutput::error("File has not been read yet. Read it first before overwriting it.");
    EXPECT_EQ(write("notes.txt", "new"), refusal);

    ReadTool().run(object({ { "file_path", path }, { "offset", 2 } }), context, {});
    EXPECT_EQ(write(path, "new"), refusal);
    EXPECT_EQ(tree.read("notes.txt"), "a\nb\nc\n");

    // "notes.txt" and its absolute form are one file for the rule.
    readAll("notes.txt");
    EXPECT_EQ(write(path, "new"), ToolOutput("The file " + path + " has been updated.", false));
    EXPECT_EQ(tree.read("notes.txt"), "new");
}

TEST_F(WriteToolTest, AWrittenFileMayBeWrittenAgainWithoutReading)
{
    write("fresh.txt", "1");
    EXPECT_EQ(write("fresh.txt", "2"), ToolOutput("The file " + tree / "fresh.txt" + " has been updated.", false));
    EXPECT_EQ(tree.read("fresh.txt"), "2");
}

TEST_F(WriteToolTest, AFolderIsNeverOverwritten)
{
    tree.folder("dir");
    // A folder is refused with the same not-read message as an unread file, so no read can make it
    // writable.
    EXPECT_EQ(write("dir", "x"), ToolOutput::error("File has not been read yet. Read it first before overwriting it."));
}

TEST_F(WriteToolTest, RequiresBothTexts)
{
    const auto refusal = ToolOutput::error("file_path and content are required");
    // Missing content, non-string content, null path and a non-object argument all give one
    // identical refusal.
    EXPECT_EQ(WriteTool().run(object({ { "file_path", "a" } }), context, {}), refusal);
    EXPECT_EQ(write("a", 5), refusal);
    EXPECT_EQ(write(nullptr, "x"), refusal);
    EXPECT_EQ(WriteTool().run(JSONValue("text"), context, {}), refusal);
}

TEST_F(WriteToolTest, KeepsThePermissionBitsOfTheFileItReplaces)
{
    auto script = tree.write("run.sh", "#!/bin/sh\necho old\n", 0755);
    readAll(script);
    write(script, "#!/bin/sh\necho new\n");
    EXPECT_EQ(modeOf(script), 0755u);
    EXPECT_EQ(tree.read("run.sh"), "#!/bin/sh\necho new\n");
}

TEST_F(WriteToolTest, RecordsTheChangeInTheCheckpointStore)
{
    TestFolder data;
    // The store lives in a second folder so its files never appear inside tree.
    context.checkpoints = CheckpointStore::open(data / "checkpoints");
    auto path = tree.write("kept.txt", "before");
    readAll(path);
    write(path, "after");
    auto records = context.checkpoints->records();
    ASSERT_EQ(records.size(), 1u);
    // A write made with no open checkpoint lands in a single "(implicit)" record whose after
    // digest matches the file as written.
    EXPECT_EQ(records[0].label, "(implicit)");
    ASSERT_EQ(records[0].snapshots.size(), 1u);
    EXPECT_EQ(records[0].snapshots[0].path, path);
    EXPECT_EQ(records[0].snapshots[0].after, CheckpointStore::digest(path));
    ASSERT_TRUE(records[0].snapshots[0].blob);
}

TEST_F(WriteToolTest, FailuresAreThrown)
{
    tree.write("blocker", "a file where a folder should be");
    // The parent path is a regular file, so folder creation fails; the tool throws instead of
    // returning an error output.
    EXPECT_THROW(write("blocker/inside.txt", "x"), std::exception);
}
