// The text rules of the composer's triggers and the command palette's order.
#include "ZephraAppKit/Session/BuiltInCommand.h"
#include "ZephraAppKit/Session/CommandPalette.h"
#include "ZephraAppKit/Session/ComposerTrigger.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// A command trigger is a leading "/" followed by a word with no slash or space. A file trigger is
// an "@" at the start or after whitespace of any kind. Whitespace after the query ends either
// trigger.
TEST(ComposerTrigger, Detect)
{
    const std::vector<std::pair<std::string, std::optional<ComposerTrigger>>> cases {
        { "/", ComposerTrigger::command("") },
        { "/rev", ComposerTrigger::command("rev") },
        { "/usr/bin", std::nullopt },
        { "/usr/bin @sr", ComposerTrigger::file("sr") },
        { "/review @sr", ComposerTrigger::file("sr") },
        { "/review now", std::nullopt },
        { "look at @", ComposerTrigger::file("") },
        { "look at @src/ma", ComposerTrigger::file("src/ma") },
        { "mail me@host", std::nullopt },
        { "look at @src ", std::nullopt },
        { "look at @src\n", std::nullopt },
        { "", std::nullopt },
        { "line\n@a", ComposerTrigger::file("a") },
        { "x\u3000@wide", ComposerTrigger::file("wide") }, // ideographic space
        // Marks belong to the character before them: a space keeps its mark,
        // an "@" with a mark is no "@".
        { "x \u0301@a", ComposerTrigger::file("a") },
        { "x @\u0301a", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ComposerTrigger::detect(text), expected) << text;
}

TEST(ComposerTrigger, Rewrites)
{
    // The query after the "@" is replaced by the chosen path and a space is added; a path with a
    // space is quoted.
    EXPECT_EQ(ComposerTrigger::applyFile("src/main.cpp", "see @ma"), "see @src/main.cpp ");
    EXPECT_EQ(ComposerTrigger::applyFile("my notes.md", "see @my"), "see @\"my notes.md\" ");
    // With no active file trigger, the text comes back unchanged.
    EXPECT_EQ(ComposerTrigger::applyFile("a.txt", "see ma"), "see ma");
    EXPECT_EQ(ComposerTrigger::applyFile("a.txt", "see @ma "), "see @ma ");
    EXPECT_EQ(ComposerTrigger::applyCommand("review", "/rev"), "/review ");

    // Only the leading command word is replaced; the spacing and text after it stay as they were.
    EXPECT_EQ(ComposerTrigger::insertCommand("review", "/commit  the rest"), "/review  the rest");
    // Text with no command gets the command and one space in front of it.
    EXPECT_EQ(ComposerTrigger::insertCommand("review", "the text"), "/review the text");
    EXPECT_EQ(ComposerTrigger::insertCommand("review", "/"), "/review ");
    // A line break after the old command becomes a single space.
    EXPECT_EQ(ComposerTrigger::insertCommand("review", "/old\nnext line"), "/review next line");

    // A mention goes straight after empty text or text ending in whitespace; otherwise one space
    // is put first.
    EXPECT_EQ(ComposerTrigger::insertFileMention("a.txt", ""), "@a.txt ");
    EXPECT_EQ(ComposerTrigger::insertFileMention("a.txt", "see\n"), "see\n@a.txt ");
    EXPECT_EQ(ComposerTrigger::insertFileMention("a b.txt", "see"), "see @\"a b.txt\" ");
}

TEST(ComposerTrigger, MentionOfAChosenFile)
{
    // Paths are normalised; those inside the base become relative to it.
    EXPECT_EQ(ComposerTrigger::mention("/work/p/src/./a.txt", "/work/p/"), "src/a.txt");
    // Paths outside the base stay absolute after normalising.
    EXPECT_EQ(ComposerTrigger::mention("/work/p/../q/a.txt", "/work/p"), "/work/q/a.txt");
    // The base must match whole components, so "project2" is not inside "project".
    EXPECT_EQ(ComposerTrigger::mention("/work/project2/a.txt", "/work/project"), "/work/project2/a.txt");
    // With "/" as the base the path stays absolute.
    EXPECT_EQ(ComposerTrigger::mention("/etc/hosts", "/"), "/etc/hosts");
}

std::vector<std::string> names(const std::vector<SlashCommandInfo>& commands)
{
    std::vector<std::string> result;
    for (const auto& command : commands)
        result.push_back(command.name);
    return result;
}

// Matching ignores case. Name prefixes rank first, then names that contain the query, then
// descriptions. Within a rank, names sort by byte, so "Review" comes before "review".
TEST(CommandPalette, PrefixThenNameThenDescription)
{
    std::vector<SlashCommandInfo> commands {
        { "zeta", "Reviews nothing", std::nullopt },
        { "prereview", "Before", std::nullopt },
        { "review", "Look at a change", "[path]" },
        { "Review", "Capital", std::nullopt },
        { "build", "Compile", "review-hint" }, // the hint is never searched
    };
    EXPECT_EQ(names(CommandPalette::filter(commands, "")),
        (std::vector<std::string> { "Review", "build", "prereview", "review", "zeta" }));
    // "prereview" matches inside its name and "zeta" only in its description; "build" matches only
    // in its hint, which is not searched.
    EXPECT_EQ(names(CommandPalette::filter(commands, "REV")),
        (std::vector<std::string> { "Review", "review", "prereview", "zeta" }));
    EXPECT_TRUE(CommandPalette::filter(commands, "nomatch").empty());
}

TEST(BuiltInCommand, EntriesAndParse)
{
    // The app adds exactly one command of its own.
    ASSERT_EQ(BuiltInCommand::entries().size(), 1u);
    EXPECT_EQ(BuiltInCommand::entries()[0], (SlashCommandInfo { "new", "Começar uma sessão nova", std::nullopt }));
    // Surrounding whitespace is ignored, but "/new" must stand alone and match exactly.
    EXPECT_EQ(BuiltInCommand::parse("  /new\n"), BuiltInCommand::Kind::newSession);
    EXPECT_FALSE(BuiltInCommand::parse("/new session"));
    EXPECT_FALSE(BuiltInCommand::parse("/news"));
}

} // namespace
} // namespace zephra
