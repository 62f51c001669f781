/*
 * Checks that CheckpointStore::rewind restores files that the Read, Write and Edit tools changed,
 * with their bytes and modes. The fixture attaches a store kept in a separate data folder to the
 * tool context, so each tool change made after a begin is recorded under that turn. rewind with a
 * turn number reports the files it restored and the ones it deleted. Restoring also covers files
 * removed outside the tools, bytes that are not UTF-8, and file names that are not UTF-8.
 */
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Tools/EditTool.h"
#include "ZephraCodeKit/Tools/ReadTool.h"
#include "ZephraCodeKit/Tools/WriteTool.h"

#include "FileToolsTestSupport.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::filetools;

namespace {

class FileToolsRewindTest : public ::testing::Test {
protected:
    // The store is attached before any tool runs, so every change in a test is recorded.
    void SetUp() override { context.checkpoints = CheckpointStore::open(data / "checkpoints"); }

    // These helpers stop the test on a tool error; ASSERT inside a void helper leaves only the
    // helper, so later steps still run.
    void read(const std::string& path) { ASSERT_FALSE(ReadTool().run(object({ { "file_path", path } }), context, {}).isError); }
    void write(const std::string& path, const std::string& content)
    {
        ASSERT_FALSE(WriteTool().run(object({ { "file_path", path }, { "content", content } }), context, {}).isError);
    }
    void edit(const std::string& path, const std::string& from, const std::string& to)
    {
        auto output = EditTool().run(object({ { "file_path", path }, { "old_string", from }, { "new_string", to } }), context, {});
        ASSERT_FALSE(output.isError) << output.text;
    }

    TestFolder project;
    TestFolder data;
    ToolContext context { project.path() };
};

} // namespace

TEST_F(FileToolsRewindTest, RestoresCreatedChangedAndDeletedFilesWithTheirModes)
{
    const std::string scriptBefore = "#!/bin/sh\necho one\n";
    const std::string bytesBefore = "caf\xE9\r\n\x01\x02 tail without newline";
    auto script = project.write("bin/run.sh", scriptBefore, 0750);
    auto latin = project.write("latin1.txt", bytesBefore, 0600);
    auto doomed = project.write("doomed.txt", "keep me\n", 0640);

    context.checkpoints->begin("first turn", 0);
    write(project / "created/new.txt", "brand new\n");
    read(script);
    edit(script, "one", "two");
    read(latin);
    write(latin, "now valid text\n");
    read(doomed);
    edit(doomed, "keep", "changed");
    // Deleting the file bypasses the tools, so rewind has to bring it back from the checkpoint's
    // copy.
    std::filesystem::remove(doomed); // gone outside the tools

    context.checkpoints->begin("second turn", 4);
    edit(script, "two", "three");
    write(project / "later.txt", "second turn\n");

    // Rewinding turn two undoes only its own changes: the script goes back to its state after turn
    // one, and later.txt, which turn two created, is removed.
    auto second = context.checkpoints->rewind(2);
    EXPECT_EQ(second.restored, (std::vector<std::string> { script }));
    EXPECT_EQ(second.deleted, (std::vector<std::string> { project / "later.txt" }));
    EXPECT_EQ(project.read("bin/run.sh"), "#!/bin/sh\necho two\n");

    auto first = context.checkpoints->rewind(1);
    // Restored in the order the files were first changed; a file that turn one created is deleted
    // rather than restored.
    EXPECT_EQ(first.restored, (std::vector<std::string> { script, latin, doomed }));
    EXPECT_EQ(first.deleted, (std::vector<std::string> { project / "created/new.txt" }));
    EXPECT_EQ(project.read("bin/run.sh"), scriptBefore);
    EXPECT_EQ(modeOf(script), 0750u);
    // Bytes that are not UTF-8, and a last line without a newline, come back byte for byte, as
    // does mode 0600.
    EXPECT_EQ(project.read("latin1.txt"), bytesBefore);
    EXPECT_EQ(modeOf(latin), 0600u);
    EXPECT_EQ(project.read("doomed.txt"), "keep me\n");
    EXPECT_EQ(modeOf(doomed), 0640u);
    EXPECT_FALSE(std::filesystem::exists(project / "created/new.txt"));
    // After rewinding to the first turn, no checkpoint is left.
    EXPECT_TRUE(context.checkpoints->list().empty());
}

TEST_F(FileToolsRewindTest, NamesThatAreNotUTF8AreRestored)
{
    auto file = project.write("caf\xE9.txt", "before\n", 0755);
    context.checkpoints->begin("turn", 0);
    // The tools are given the name written with a backslash escape; they reach the real file, and
    // rewind reports and restores the real path.
    read(project / "caf\\xE9.txt");
    edit(project / "caf\\xE9.txt", "before", "after");
    EXPECT_EQ(project.read("caf\xE9.txt"), "after\n");
    auto report = context.checkpoints->rewind(1);
    EXPECT_EQ(report.restored, (std::vector<std::string> { file }));
    EXPECT_EQ(project.read("caf\xE9.txt"), "before\n");
    EXPECT_EQ(modeOf(file), 0755u);
}
