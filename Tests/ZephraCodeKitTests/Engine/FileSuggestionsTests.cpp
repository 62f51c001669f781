/*
 * Checks FileSuggestions::suggest by writing each case's files into a fresh scratch folder and
 * comparing the paths it returns. The cases fix the ranking: a name-prefix or exact-name match
 * first, then a substring match, then a subsequence. Ties go to the shorter path, then by name in
 * byte order. A blank query lists shallow files first. Generated folders and names containing
 * white space are left out, and the limit caps the count. Further tests cover composed and
 * decomposed accents, a missing root, and SlashCommandInfo's skill listing.
 */
#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Engine/FileSuggestions.h"
#include "ZephraCodeKit/Engine/SlashCommandInfo.h"
#include "ZephraCodeKit/Skills/SkillCatalog.h"

#include <gtest/gtest.h>

using namespace zephra;
using zephra::testing::ScratchFolder;
using zephra::testing::writeText;

namespace {

using Paths = std::vector<std::string>;

struct SuggestionCase {
    // Used by the name generator below as the test's name suffix, so it must be unique and made of
    // identifier characters.
    const char* name;
    Paths files;
    const char* query;
    std::size_t limit;
    Paths expected;
};

class FileSuggestionsRanking : public ::testing::TestWithParam<SuggestionCase> { };

TEST_P(FileSuggestionsRanking, RanksTheProjectFiles)
{
    // A new folder per case keeps one case's files out of another's ranking; the file contents
    // play no part.
    ScratchFolder project;
    for (const auto& file : GetParam().files)
        writeText(project.path() / file, "x");
    EXPECT_EQ(FileSuggestions::suggest(project.path(), GetParam().query, GetParam().limit), GetParam().expected);
}

// UpperCaseSortsFirst shows ties are ordered by bytes, not case-insensitively: 'B' (0x42) sorts
// before 'a' (0x61). NoMatch and LimitZero both give an empty list.
INSTANTIATE_TEST_SUITE_P(Cases, FileSuggestionsRanking,
    ::testing::Values(
        SuggestionCase { "NamePrefixThenShorter", { "src/x.txt", "docs/readme-old.md", "README.md" }, "Readme", 10,
            { "README.md", "docs/readme-old.md" } },
        SuggestionCase { "ExactNameShorterFirst", { "lib/app.txt", "app.txt" }, "app.txt", 10, { "app.txt", "lib/app.txt" } },
        SuggestionCase { "SubstringBeforeSubsequence", { "a/b.txt", "cab.txt" }, "ab", 10, { "cab.txt", "a/b.txt" } },
        // The path contains the query only across a folder boundary.
        SuggestionCase { "PathSubstring", { "docs/guide/x.md", "guide.md", "other.md" }, "s/gui", 10, { "docs/guide/x.md" } },
        SuggestionCase { "BlankQueryShallowFirst", { "a/b.txt", "z.txt", "x.txt" }, " \t ", 10,
            { "x.txt", "z.txt", "a/b.txt" } },
        SuggestionCase { "UpperCaseSortsFirst", { "b.txt", "B.txt", "a.txt" }, "", 10, { "B.txt", "a.txt", "b.txt" } },
        SuggestionCase { "EqualScoreAndLengthByName", { "m/b.md", "m/a.md" }, "md", 10, { "m/a.md", "m/b.md" } },
        SuggestionCase { "WhiteSpaceNeverOffered", { "my notes.txt", "notes.txt" }, "notes", 10, { "notes.txt" } },
        SuggestionCase { "GeneratedFoldersSkipped",
            { "node_modules/p/index.js", ".git/config", "build/out.js", "src/index.js", ".env" }, "", 10,
            { ".env", "src/index.js" } },
        SuggestionCase { "LimitApplies", { "a1.txt", "a2.txt", "a3.txt" }, "a", 2, { "a1.txt", "a2.txt" } },
        SuggestionCase { "LimitZero", { "a.txt" }, "", 0, {} },
        SuggestionCase { "NoMatch", { "a.txt" }, "zzz", 10, {} },
        SuggestionCase { "AccentedQuery", { "notas/ação.md", "acao.md" }, "AÇÃO", 10, { "notas/ação.md" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSuggestions, DecomposedNamesMatchComposedQueries)
{
    ScratchFolder project;
    // The name is written in decomposed form and the query below is composed, so a match shows
    // both sides are normalised the same way before comparing.
    writeText(project.path() / "cafe\xCC\x81.txt", "x"); // "café" with a combining accent
    EXPECT_EQ(FileSuggestions::suggest(project.path(), "caf\xC3\xA9", 10), Paths { "cafe\xCC\x81.txt" });
    EXPECT_TRUE(FileSuggestions::isSubsequence("c\xC3\xA9t", "cafe\xCC\x81.txt"));
    EXPECT_FALSE(FileSuggestions::isSubsequence("ce", "cafe\xCC\x81.txt")); // "é" is one character, not "e"
}

TEST(FileSuggestions, MissingRootGivesNothing)
{
    ScratchFolder scratch;
    // A root that does not exist gives an empty list instead of an error.
    EXPECT_TRUE(FileSuggestions::suggest(scratch.path() / "absent", "", 10).empty());
}

TEST(SlashCommandInfo, ListsOnlyUserInvocableSkillsByName)
{
    SkillCatalog catalog;
    // Each skill's description is "about <name>", so the expected entries can be written out in
    // full.
    auto skill = [](std::string name, bool invocable, std::optional<std::string> hint = std::nullopt) {
        Skill made;
        made.name = std::move(name);
        made.description = "about " + made.name;
        made.userInvocable = invocable;
        made.argumentHint = std::move(hint);
        return made;
    };
    catalog.skills = { skill("review", true, "[path]"), skill("hidden", false), skill("Deploy", true), skill("commit", true) };
    // "hidden" is dropped because it is not user-invocable. The order Deploy, commit, review is
    // byte order, with upper case first. argumentHint passes through and stays nullopt when unset.
    EXPECT_EQ(SlashCommandInfo::userCommands(catalog),
        (std::vector<SlashCommandInfo> { { "Deploy", "about Deploy", std::nullopt },
            { "commit", "about commit", std::nullopt }, { "review", "about review", "[path]" } }));
}

} // namespace
