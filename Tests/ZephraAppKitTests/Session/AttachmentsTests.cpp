// Prompts carry their attachments as a last paragraph of mentions; drafts
// are kept per session, and a draft restored after a switch still sends,
// through the real engine, even when one of its files went meanwhile.
#include "SessionTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraAppKit/Session/Attachments.h"
#include "ZephraAppKit/Session/ComposerDrafts.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Paths = std::vector<std::string>;

TEST(Attachments, ComposeWritesTheMentionBlock)
{
    // compose trims the text; with attachments it adds a blank line and the mentions, separated by
    // single spaces.
    EXPECT_EQ(Attachments::compose("  Fix it\n", {}), "Fix it");
    // A path with a space is quoted; a plain path stays bare.
    EXPECT_EQ(Attachments::compose(" Look\n", { "src/a.swift", "docs/my notes.md" }),
        "Look\n\n@src/a.swift @\"docs/my notes.md\"");
    // Text that is only whitespace leaves just the mention block.
    EXPECT_EQ(Attachments::compose(" \n", { "a.txt" }), "@a.txt");
    // A tab or a no-break space also forces quotes.
    EXPECT_EQ(Attachments::mention("tab\there"), "@\"tab\there\"");
    EXPECT_EQ(Attachments::mention("nbsp\u00A0here"), "@\"nbsp\u00A0here\"");
}

TEST(Attachments, SplitReadsBackWhatComposeWrote)
{
    // Each case must survive compose and then split unchanged: empty text, several paragraphs,
    // non-ASCII paths and quotes in both the text and a path.
    const std::vector<std::pair<std::string, Paths>> cases {
        { "Look at these", { "a.txt" } },
        { "Two\n\nparagraphs", { "src/x.cpp", "my notes.md", "é/ü.txt" } },
        { "", { "a b", "c" } },
        { "Quote\" inside", { "it's\"here" } },
    };
    for (const auto& [text, paths] : cases) {
        auto split = Attachments::split(Attachments::compose(text, paths));
        EXPECT_EQ(split, (Attachments::Split { text, paths })) << text;
    }
}

TEST(Attachments, SplitKeepsWhatIsNotAMentionBlock)
{
    // split takes only a last paragraph made solely of mentions separated by spaces. Any other
    // prompt comes back whole, with no paths.
    const std::vector<std::pair<std::string, Attachments::Split>> cases {
        { "Text\n\n@a.txt and more", { "Text\n\n@a.txt and more", {} } },
        { "Text\n\n@a.txt\t@b.txt", { "Text\n\n@a.txt\t@b.txt", {} } },
        { "Text\n\n@a.txt\n@b.txt", { "Text\n\n@a.txt\n@b.txt", {} } },
        { "@only.txt", { "", { "only.txt" } } },
        { "Text\n\n@\"\"", { "Text", { "" } } },
        { "Text\n\n@\"open", { "Text\n\n@\"open", {} } },
        { "Text\n\n@", { "Text\n\n@", {} } },
        { "Text\n\n@a.txt  @b.txt ", { "Text", { "a.txt", "b.txt" } } },
        { "One\n\n@mid.txt\n\nThree", { "One\n\n@mid.txt\n\nThree", {} } },
        // An "@" that carries a combining mark is no "@".
        { "Text\n\n@\u0301a.txt", { "Text\n\n@\u0301a.txt", {} } },
    };
    for (const auto& [prompt, expected] : cases)
        EXPECT_EQ(Attachments::split(prompt), expected) << prompt;
}

TEST(Attachments, ChipLabels)
{
    // name is the last path component, ignoring a trailing "/". kind is the last extension in
    // upper case, or "ARQUIVO" when there is none; a leading dot alone, as in ".bashrc", is no
    // extension.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        { "Makefile", "Makefile", "ARQUIVO" },
        { "src/view.swift", "view.swift", "SWIFT" },
        { "/abs/dir/", "dir", "ARQUIVO" },
        { "notes.tar.gz", "notes.tar.gz", "GZ" },
        { ".bashrc", ".bashrc", "ARQUIVO" },
    };
    for (const auto& [path, name, kind] : cases) {
        EXPECT_EQ(Attachments::name(path), name) << path;
        EXPECT_EQ(Attachments::kind(path), kind) << path;
    }
}

TEST(ComposerDrafts, EmptyDraftsAreNeverKept)
{
    ComposerDrafts drafts;
    drafts.keep({ "typed", {} }, "s1");
    // Keeping whitespace-only text with no attachments removes the "typed" draft stored just
    // before.
    drafts.keep({ " \n\t", {} }, "s1");
    EXPECT_FALSE(drafts.draft("s1"));
    // With an attachment, the same whitespace text is kept exactly as given.
    drafts.keep({ "  ", { "a.txt" } }, "s1");
    EXPECT_EQ(drafts.draft("s1"), (ComposerDrafts::Draft { "  ", { "a.txt" } }));
}

TEST(ComposerDrafts, ADraftSurvivesASwitchAndSendsWithoutItsRemovedFile)
{
    testing::ScratchFolder scratch;
    auto project = scratch / "project";
    testing::writeText(project / "kept.txt", "kept content\n");
    testing::writeText(project / "my notes.md", "gone soon\n");
    testing::StandInServer server;
    testing::anthropic::Reply reply;
    reply.blocks = { testing::anthropic::Block::text({ "Ok." }) };
    server.enqueue(testing::anthropic::messagesPath, testing::anthropic::streamed(reply));
    auto engine = testing::startEngine(project, scratch / "home", server.baseURL());

    ComposerDrafts drafts;
    ComposerDrafts::Draft first { "Read these ", { "kept.txt", "my notes.md" } };
    drafts.keep(first, "session-a");
    drafts.keep({ "other session", {} }, "session-b");
    // The file is removed after the draft was kept, as if it had gone while another session was
    // shown.
    std::filesystem::remove(project / "my notes.md");

    auto restored = drafts.draft("session-a");
    ASSERT_EQ(restored, first);
    EXPECT_EQ(drafts.draft("session-b")->text, "other session");

    auto prompt = Attachments::compose(restored->text, restored->attachments);
    // The trailing space of "Read these " is trimmed, and the path with a space is quoted.
    EXPECT_EQ(prompt, "Read these\n\n@kept.txt @\"my notes.md\"");
    auto result = engine->send(prompt);
    engine->shutdown();
    ASSERT_EQ(server.requests().size(), 1u);
    auto body = server.requests()[0].body;
    // The body is JSON text, hence the escaped quotes and \n. The kept file's content is sent, and
    // nothing from the removed file.
    EXPECT_NE(body.find("<file path=\\\"kept.txt\\\">\\nkept content"), std::string::npos) << body;
    EXPECT_EQ(body.find("gone soon"), std::string::npos);
    // The stored prompt reads back as the same text and chips.
    EXPECT_EQ(Attachments::split(prompt), (Attachments::Split { "Read these", restored->attachments }));
}

} // namespace
} // namespace zephra
