#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Engine/MentionAttachment.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Tooling/ReadTracker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace zephra;
using zephra::testing::ScratchFolder;
using zephra::testing::writeText;
namespace fs = std::filesystem;

namespace {

// The notes end with "]"; the tests put "[" and the mention in front, giving "[@name not attached:
// ...]".
const std::string needsPermission = " not attached: reading it needs permission. Use the Read tool if you need it.]";
const std::string notSmallText = " not attached: it is not a small text file. Use the Read tool if you need it.]";

class MentionAttachment : public ::testing::Test {
protected:
    MentionAttachment()
        : project(scratch.path() / "project")
        , home(scratch.path() / "home")
    {
        fs::create_directories(project);
        fs::create_directories(home);
    }

    PermissionEngine permissions(PermissionMode mode = PermissionMode::defaultMode,
        std::vector<std::string> denied = {}) const
    {
        std::vector<PermissionRuleEntry> rules;
        // Each text is parsed and dereferenced with no check, so callers pass only rule texts that
        // parse.
        for (const auto& text : denied)
            rules.push_back({ PermissionBehavior::deny, *PermissionRule::parse(text) });
        return PermissionEngine(rules, mode, project, {}, home);
    }

    std::string attach(const std::string& text, const PermissionEngine& engine)
    {
        return attachMentions(text, project, home, engine, tracker);
    }
    // Default permissions: default mode with no deny rules.
    std::string attach(const std::string& text) { return attach(text, permissions()); }

    ScratchFolder scratch;
    fs::path project;
    fs::path home;
    // One tracker per test, shared by every attach call in it, so readPaths shows every file the
    // test has attached so far.
    ReadTracker tracker;
};

TEST_F(MentionAttachment, AttachesSmallTextFilesInMentionOrder)
{
    writeText(project / "docs/guide.md", "# Guide\n");
    writeText(project / "notes.txt", "no newline");
    auto sent = attach("Compare @notes.txt with @docs/guide.md, and @notes.txt again.");
    EXPECT_EQ(sent,
        "Compare @notes.txt with @docs/guide.md, and @notes.txt again.\n\n"
        "<file path=\"notes.txt\">\nno newline\n</file>\n\n"
        "<file path=\"docs/guide.md\">\n# Guide\n</file>");
    // The tracker is keyed by absolute path and records a full read.
    EXPECT_EQ(tracker.state((project / "notes.txt").string()), ReadState::full);
    auto read = readPaths(project, tracker);
    std::sort(read.begin(), read.end());
    // readPaths returns paths relative to the project; sorted because the test does not rely on
    // their order.
    EXPECT_EQ(read, (std::vector<std::string> { "docs/guide.md", "notes.txt" }));
}

TEST_F(MentionAttachment, LeavesMissingFilesFoldersAndCodeAlone)
{
    fs::create_directories(project / "src");
    writeText(project / "real.txt", "x");
    for (const char* text : { "look at @missing.txt", "look at @src", "run `cat @real.txt`", "mail me@real.txt" }) {
        // Missing files, folders, mentions inside backticks and email-like text return the input
        // unchanged, with no blank line appended.
        EXPECT_EQ(attach(text), text);
    }
    EXPECT_TRUE(readPaths(project, tracker).empty());
}

TEST_F(MentionAttachment, SizeAndEncodingLimits)
{
    // Exactly mentionAttachmentLimit bytes is still attached; one byte more gets the note instead.
    writeText(project / "exact.txt", std::string(mentionAttachmentLimit, 'a'));
    writeText(project / "over.txt", std::string(mentionAttachmentLimit + 1, 'a'));
    // The explicit length 3 keeps the NUL byte; without it the string would stop at "a".
    writeText(project / "zero.bin", std::string("a\0b", 3));
    writeText(project / "latin1.txt", "caf\xE9\n");
    writeText(project / "empty.txt", "");

    auto exact = attach("@exact.txt");
    EXPECT_EQ(exact, "@exact.txt\n\n<file path=\"exact.txt\">\n" + std::string(mentionAttachmentLimit, 'a') + "\n</file>");
    for (const char* name : { "over.txt", "zero.bin", "latin1.txt" }) {
        std::string text = std::string("@") + name;
        EXPECT_EQ(attach(text), text + "\n\n[" + text + notSmallText) << name;
    }
    // An empty file is still attached, with an empty body between the tags.
    EXPECT_EQ(attach("@empty.txt"), "@empty.txt\n\n<file path=\"empty.txt\">\n\n</file>");
}

TEST_F(MentionAttachment, NonRegularFilesGetTheNoteWithoutBlocking)
{
    // A FIFO with no writer would block a read-only open, so getting a result back shows attach
    // did not wait on reading the pipe.
    ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(attach("@pipe"), "@pipe\n\n[@pipe" + notSmallText);
}

TEST_F(MentionAttachment, OutsideFilesAskAndAskCountsAsRefusal)
{
    writeText(home / "notes.md", "home notes\n");
    writeText(scratch.path() / "outside.txt", "outside\n");
    // Reading outside the project asks in the default mode: a note, no prompt.
    EXPECT_EQ(attach("@~/notes.md"), "@~/notes.md\n\n[@~/notes.md" + needsPermission);

    auto outside = (scratch.path() / "outside.txt").string();
    // In bypassPermissions mode both files are attached. Files outside the project appear under
    // their absolute path, not under the ~ form used in the message.
    auto sent = attach("@~/notes.md @" + outside, permissions(PermissionMode::bypassPermissions));
    EXPECT_EQ(sent,
        "@~/notes.md @" + outside + "\n\n<file path=\"" + (home / "notes.md").string() + "\">\nhome notes\n</file>\n\n"
        "<file path=\"" + outside + "\">\noutside\n</file>");
    auto read = readPaths(project, tracker);
    std::sort(read.begin(), read.end());
    auto expected = std::vector<std::string> { (home / "notes.md").string(), outside };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
}

TEST_F(MentionAttachment, DenyRulesRefuseTheMention)
{
    writeText(project / ".env", "SECRET=1\n");
    // A deny rule refuses the file even in bypassPermissions mode, and the refusal uses the same
    // note as a prompt-needing read.
    EXPECT_EQ(attach("@.env", permissions(PermissionMode::bypassPermissions, { "Read(./.env)" })),
        "@.env\n\n[@.env" + needsPermission);
    EXPECT_TRUE(readPaths(project, tracker).empty());
}

// A link inside the project names a private file outside it: the mention is
// judged by where the link leads, whatever mode lets in-project reads pass.
TEST_F(MentionAttachment, LinksAreJudgedByTheirTarget)
{
    writeText(home / ".ssh/id_ed25519", "PRIVATE KEY\n");
    fs::create_directories(project / "keys");
    // One link to the key file and one link to its folder, so the check covers both a file link
    // and a link in the middle of a path.
    fs::create_symlink(home / ".ssh/id_ed25519", project / "keys/id");
    fs::create_directory_symlink(home / ".ssh", project / "ssh");

    for (auto mode : { PermissionMode::defaultMode, PermissionMode::acceptEdits, PermissionMode::plan,
             PermissionMode::dontAsk }) {
        auto sent = attach("@keys/id and @ssh/id_ed25519", permissions(mode));
        EXPECT_EQ(sent, "@keys/id and @ssh/id_ed25519\n\n[@keys/id" + needsPermission + "\n\n[@ssh/id_ed25519"
                + needsPermission)
            << toText(mode);
        // Beyond the note text, the target's contents must never appear in the output.
        EXPECT_EQ(sent.find("PRIVATE KEY"), std::string::npos);
    }
    // A deny rule on the target holds through the link, even when every other
    // read is allowed.
    auto engine = permissions(PermissionMode::bypassPermissions, { "Read(~/.ssh/**)" });
    EXPECT_EQ(attach("@keys/id", engine), "@keys/id\n\n[@keys/id" + needsPermission);
    EXPECT_TRUE(readPaths(project, tracker).empty());

    // A link that stays inside the project is attached under its own name.
    writeText(project / "real.md", "real\n");
    fs::create_symlink(project / "real.md", project / "alias.md");
    // A link that resolves inside the project is attached and shown under the link's name, not the
    // target's.
    EXPECT_EQ(attach("@alias.md"), "@alias.md\n\n<file path=\"alias.md\">\nreal\n</file>");
}

TEST_F(MentionAttachment, ProjectPathWithDotsIsStandardised)
{
    writeText(project / "a.txt", "a\n");
    auto dotted = project / "sub" / ".." / ".";
    // The sub folder is created so each step of the dotted path exists on disk.
    fs::create_directories(project / "sub");
    // Both the dotted project root and the sub/.. in the mention reduce to project/a.txt, and the
    // block shows the plain relative path.
    EXPECT_EQ(attachMentions("@sub/../a.txt", dotted, home, permissions(), tracker),
        "@sub/../a.txt\n\n<file path=\"a.txt\">\na\n</file>");
    EXPECT_EQ(readPaths(dotted, tracker), std::vector<std::string> { "a.txt" });
}

} // namespace
