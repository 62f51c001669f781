/*
 * Tests LogBuffer, a bounded list of timestamped log lines that can be saved to a JSON file. The
 * lines come from the previous run when a file already exists. Appends are stamped, clipped and
 * redacted at the moment they are added. flushToDisk writes only after a change. clear wipes the
 * memory, the previous run and the file together.
 */
#include "VigilKit/LogBuffer.h"

#include "Peers/ScratchFolder.h"
#include "ZephraModelKit/JSONValue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zephra {
namespace {

using testing::ScratchFolder;

TEST(LogBuffer, KeepsTheNewestLinesStamped)
{
    LogBuffer logs(500, std::nullopt);
    for (int i = 0; i < 501; ++i)
        logs.append("line " + std::to_string(i));
    auto lines = logs.snapshot();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_TRUE(lines.front().ends_with(" line 1"));
    EXPECT_TRUE(lines.back().ends_with(" line 500"));
    // The stamp has a T at index 10 and a Z at index 19, so it is a 20-character UTC time,
    // followed by a space and the text.
    EXPECT_EQ(lines.back()[10], 'T');
    EXPECT_EQ(lines.back()[19], 'Z');
}

TEST(LogBuffer, ClipsALongLineAfterItsStamp)
{
    LogBuffer logs(5, std::nullopt);
    logs.append(std::string(3000, 'x'));
    auto line = logs.snapshot().at(0);
    // The 2000-character limit counts the stamp: 20 stamp characters, then a space, then 1979 x's.
    EXPECT_EQ(line.size(), 2000u);
    EXPECT_EQ(line.substr(20, 2), " x");
}

TEST(LogBuffer, RedactsSecretsAsTheyAreAdded)
{
    LogBuffer logs(5, std::nullopt);
    logs.append("retrying with Authorization: Bearer abc.def");
    EXPECT_TRUE(logs.snapshot().at(0).ends_with("Authorization: Bearer [redacted]"));
}

TEST(LogBuffer, KeepsThePreviousRunsLinesAfterTheFirstSave)
{
    ScratchFolder scratch;
    auto file = scratch / "logs.json";
    testing::writeText(file, R"(["old one","old two"])");
    // The existing two-line array is read as the previous run when the buffer is built, and the
    // first save overwrites it with only the one new line.
    LogBuffer logs(500, file);
    logs.append("new");
    logs.flushToDisk();
    EXPECT_EQ(logs.previousRun(), (std::vector<std::string> { "old one", "old two" }));
    auto saved = JSONValue::parse(testing::readText(file));
    ASSERT_EQ(saved.asArray()->size(), 1u);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "log lines are the user's";
}

TEST(LogBuffer, SavesOnlyWhenSomethingChanged)
{
    ScratchFolder scratch;
    auto file = scratch / "logs.json";
    LogBuffer logs(500, file);
    logs.append("one");
    logs.flushToDisk();
    std::filesystem::remove(file);
    // Nothing was appended since the last save, so this flush does not recreate the removed file.
    logs.flushToDisk();
    EXPECT_FALSE(std::filesystem::exists(file));
    logs.append("two");
    logs.flushToDisk();
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(LogBuffer, ClearForgetsEverythingAndDeletesTheFile)
{
    ScratchFolder scratch;
    auto file = scratch / "logs.json";
    testing::writeText(file, R"(["old"])");
    LogBuffer logs(500, file);
    logs.append("one");
    logs.flushToDisk();
    // clear deletes the file at once. The flush right after it writes nothing, because clearing is
    // not a change that needs saving.
    logs.clear();
    EXPECT_FALSE(std::filesystem::exists(file));
    logs.flushToDisk();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(logs.previousRun().empty());
    logs.append("after");
    logs.flushToDisk();
    EXPECT_EQ(JSONValue::parse(testing::readText(file)).asArray()->size(), 1u);
}

TEST(LogBuffer, AFileThatIsNotAnArrayOfStringsReadsAsNoLines)
{
    ScratchFolder scratch;
    // An object, an array holding a non-string, and text that is not JSON all read as an empty
    // previous run.
    for (const char* content : { R"({"a":1})", R"(["a",1])", "not json" }) {
        testing::writeText(scratch / "logs.json", content);
        LogBuffer logs(500, scratch / "logs.json");
        EXPECT_TRUE(logs.previousRun().empty()) << content;
    }
    EXPECT_TRUE(LogBuffer(5, std::nullopt).previousRun().empty());
}

} // namespace
} // namespace zephra
