/*
 * Checks how SidebarGroups turns project paths, session listings and the user's marks into sidebar
 * blocks: the app workspace block first, then one block per distinct standardised project path.
 * The Fixture owns the sessions and mark sets and hands build an Input holding pointers to them,
 * so each test edits those sets before building. Further tests cover orderedProjects and the
 * diacritic-blind matches. They also check that a table from foldedTexts gives build and
 * matchesFolded the same answers as folding each text on the spot.
 */
#include "ZephraAppKit/App/SidebarGroups.h"

#include "ZephraModelKit/Support/SearchFold.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// This path also appears among project candidates in a later test, where it joins the workspace
// block instead of adding a block of its own.
const std::filesystem::path workspace = "/support/Workspace";

// An empty title becomes "Conversa <id>". modified counts seconds since the reference date, so in
// the case table session si, built with modified i, makes s7 the newest.
SessionSummary summary(const std::string& id, double modified, const std::string& title = "")
{
    return { id, title.empty() ? "Conversa " + id : title, 2, Date::fromSecondsSinceReferenceDate(modified) };
}

std::vector<std::string> ids(const std::vector<SessionSummary>& sessions)
{
    std::vector<std::string> result;
    for (const auto& session : sessions)
        result.push_back(session.id);
    return result;
}

// input() stores addresses of the fixture's sessions and mark sets, so the Fixture must outlive
// every Input it hands out, and whatever those sets hold when build runs is what build sees.
struct Fixture {
    SessionsByPath sessions;
    std::set<std::string> collapsed, showAll, pinned, archived, elsewhere;
    SidebarGroups::Input input(std::vector<std::filesystem::path> projects = {},
        std::optional<std::filesystem::path> current = std::nullopt, std::string query = "")
    {
        SidebarGroups::Input in;
        in.workspace = workspace;
        in.projects = std::move(projects);
        in.current = std::move(current);
        in.sessions = &sessions;
        in.query = std::move(query);
        in.collapsed = &collapsed;
        in.showAll = &showAll;
        in.pinned = &pinned;
        in.archived = &archived;
        in.elsewhere = &elsewhere;
        // The stub builds the branch from folder.filename(), so "/p/a/", whose filename is empty,
        // yields "main@". The test below uses this to tell which spelling of the path the block
        // kept.
        in.branch = [](const std::filesystem::path& folder) -> std::optional<std::string> {
            return "main@" + folder.filename().string();
        };
        return in;
    }
};

} // namespace

TEST(SidebarGroups, EmptyStateIsTheWorkspaceAlone)
{
    Fixture f;
    auto groups = SidebarGroups::build(f.input());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Espaço do app");
    EXPECT_TRUE(groups[0].isWorkspace);
    EXPECT_FALSE(groups[0].branch);
    EXPECT_TRUE(groups[0].visible.empty());
    EXPECT_EQ(groups[0].hiddenCount, 0u);
}

TEST(SidebarGroups, OneBlockPerStandardisedPathFirstCandidateKept)
{
    Fixture f;
    // "/p/a" and current "/p/a/" standardise to one block, which keeps the current spelling
    // "/p/a/" and is marked current. "/p/./b" becomes a block named "b", and the workspace path
    // joins the workspace block, so there are 3 blocks in all.
    auto groups = SidebarGroups::build(f.input({ "/p/a", "/p/./b", workspace }, std::filesystem::path("/p/a/")));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].project, std::filesystem::path("/p/a/"));
    EXPECT_TRUE(groups[1].isCurrent);
    EXPECT_EQ(groups[1].branch, "main@");
    EXPECT_EQ(groups[2].name, "b");

    // workspace / "" adds a trailing slash yet still names the workspace block, which is then
    // marked current.
    auto onWorkspace = SidebarGroups::build(f.input({}, workspace / ""));
    ASSERT_EQ(onWorkspace.size(), 1u);
    EXPECT_TRUE(onWorkspace[0].isCurrent);
}

TEST(SidebarGroups, OrderPlacesUnplacedFirstAndIgnoresRepeats)
{
    // Trace: current "/p/d" is not among the projects and "/p/b" is absent from the stored order,
    // so both lead. Then "/p/a" and "/p/c" follow the stored order. "/gone" is skipped because it
    // is no project, and the second "/p/a" changes nothing.
    auto ordered = SidebarGroups::orderedProjects(workspace, { "/p/c", "/p/b", "/p/a" }, std::filesystem::path("/p/d"),
        { "/p/a", "/gone", "/p/c", "/p/a" });
    std::vector<std::filesystem::path> expected { "/p/d", "/p/b", "/p/a", "/p/c" };
    EXPECT_EQ(ordered, expected);
}

TEST(SidebarGroups, PathsAreBytesNotUnicodeEquivalents)
{
    // "é" precomposed and decomposed are two folders on Linux.
    Fixture f;
    // Three byte-distinct paths give three blocks plus the workspace block. The invalid byte in
    // the last display name comes out as the replacement character.
    auto groups = SidebarGroups::build(f.input({ "/p/caf\xC3\xA9", "/p/cafe\xCC\x81", "/p/bad\xFF name" }));
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[3].name, "bad\xEF\xBF\xBD name");
}

// Each case gives the block's full session order, the rows shown, the archived ids and the hidden
// count. Worked: with limit 5 and seven sessions, s7 to s3 show and 2 are hidden. Two pins lead
// and are not counted against the limit, so all seven show. Limit 0 shows only the pin s3 and
// hides the other 6.
TEST(SidebarGroups, BlocksByMarksAndFilter)
{
    const std::string p = "/p/proj";
    // Archived sessions leave sessions and go to archived. elsewhere drops a session from both
    // lists, even s6, which is also archived. A collapsed block shows nothing and reports 0
    // hidden, even with showAll set. A filter matching the block name shows every unarchived
    // session despite limit and collapse. A filter matching only titles keeps the two "Revisão"
    // sessions, pin first.
    struct Case {
        const char* name;
        std::set<std::string> pinned, archived, elsewhere, collapsed, showAll;
        std::size_t limit;
        std::string query;
        bool hasBlock;
        std::vector<std::string> sessions, visible, archivedIDs;
        std::size_t hidden;
        bool collapsedBlock;
    };
    // Seven sessions s1 (oldest) … s7 (newest).
    std::vector<Case> cases {
        { "limit", {}, {}, {}, {}, {}, 5, "", true, { "s7", "s6", "s5", "s4", "s3", "s2", "s1" },
            { "s7", "s6", "s5", "s4", "s3" }, {}, 2, false },
        { "pins lead and do not use the limit", { "s1", "s2" }, {}, {}, {}, {}, 5, "", true,
            { "s2", "s1", "s7", "s6", "s5", "s4", "s3" }, { "s2", "s1", "s7", "s6", "s5", "s4", "s3" }, {}, 0, false },
        { "limit zero shows the pins", { "s3" }, {}, {}, {}, {}, 0, "", true,
            { "s3", "s7", "s6", "s5", "s4", "s2", "s1" }, { "s3" }, {}, 6, false },
        { "archived apart", {}, { "s7", "s1" }, {}, {}, {}, 5, "", true, { "s6", "s5", "s4", "s3", "s2" },
            { "s6", "s5", "s4", "s3", "s2" }, { "s7", "s1" }, 0, false },
        { "filed elsewhere nowhere", {}, { "s6" }, { "s7", "s6" }, {}, {}, 5, "", true,
            { "s5", "s4", "s3", "s2", "s1" }, { "s5", "s4", "s3", "s2", "s1" }, {}, 0, false },
        { "collapsed", { "s1" }, {}, {}, { p }, { p }, 5, "", true,
            { "s1", "s7", "s6", "s5", "s4", "s3", "s2" }, {}, {}, 0, true },
        { "show all", {}, {}, {}, {}, { p }, 5, "", true, { "s7", "s6", "s5", "s4", "s3", "s2", "s1" },
            { "s7", "s6", "s5", "s4", "s3", "s2", "s1" }, {}, 0, false },
        { "blank filter is none", {}, {}, {}, {}, {}, 5, " \n\t", true,
            { "s7", "s6", "s5", "s4", "s3", "s2", "s1" }, { "s7", "s6", "s5", "s4", "s3" }, {}, 2, false },
        { "filter on name shows all", {}, { "s2" }, {}, { p }, {}, 5, "PROJ", true,
            { "s7", "s6", "s5", "s4", "s3", "s1" }, { "s7", "s6", "s5", "s4", "s3", "s1" }, { "s2" }, 0, false },
        { "filter on titles keeps order", { "s2" }, {}, {}, { p }, {}, 5, "VISAO", true, { "s2", "s6" }, { "s2", "s6" },
            {}, 0, false },
        { "no match no block", {}, {}, {}, {}, {}, 5, "zzz", false, {}, {}, {}, 0, false },
    };
    // Each case starts from a fresh fixture; the block is found by the name "proj", the filename
    // of p.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Only s2 and s6 get titles containing "Revisão", so "VISAO" matches exactly those two;
        // the rest fall back to "Conversa sN".
        for (int i = 1; i <= 7; ++i) {
            auto title = (i == 2 || i == 6) ? "Revisão " + std::to_string(i) : "";
            f.sessions[p].push_back(summary("s" + std::to_string(i), i, title));
        }
        f.pinned = c.pinned;
        f.archived = c.archived;
        f.elsewhere = c.elsewhere;
        f.collapsed = c.collapsed;
        f.showAll = c.showAll;
        auto in = f.input({ p }, std::nullopt, c.query);
        in.limit = c.limit;
        auto groups = SidebarGroups::build(in);
        // Building again with a table from foldedTexts must give equal groups, so the precomputed
        // path and folding on the spot cannot drift apart.
        auto folded = SidebarGroups::foldedTexts(f.sessions);
        in.folded = &folded;
        EXPECT_EQ(SidebarGroups::build(in), groups) << "texts folded in advance give the same blocks";
        auto found = std::find_if(groups.begin(), groups.end(), [&](const ProjectGroup& g) { return g.name == "proj"; });
        ASSERT_EQ(found != groups.end(), c.hasBlock);
        if (!c.hasBlock) {
            // Under a filter the workspace block is also dropped when its name does not match, so
            // "zzz" leaves no groups at all.
            EXPECT_TRUE(groups.empty()) << "the workspace matches nothing either";
            continue;
        }
        EXPECT_EQ(ids(found->sessions), c.sessions);
        EXPECT_EQ(ids(found->visible), c.visible);
        EXPECT_EQ(ids(found->archived), c.archivedIDs);
        EXPECT_EQ(found->hiddenCount, c.hidden);
        EXPECT_EQ(found->isCollapsed, c.collapsedBlock);
        // pinned may name only ids taken from the pin set.
        for (const auto& id : found->pinned)
            EXPECT_TRUE(c.pinned.contains(id));
    }
}

TEST(SidebarGroups, EqualDatesKeepTableOrderAndFilterIgnoresDiacritics)
{
    Fixture f;
    // b and a share date 5, so after c (9) they keep their order in the listing: b before a.
    f.sessions["/p/x"] = { summary("b", 5), summary("a", 5), summary("c", 9) };
    auto groups = SidebarGroups::build(f.input({ "/p/x" }));
    EXPECT_EQ(ids(groups[1].sessions), (std::vector<std::string> { "c", "b", "a" }));
    // matches trims the query and ignores case and diacritics; a blank query matches nothing.
    EXPECT_TRUE(SidebarGroups::matches("Espaço do app", "  ESPACO "));
    EXPECT_FALSE(SidebarGroups::matches("Espaço do app", "  "));
}

// A keystroke folds only the query and looks each text up among those folded
// when the listing changed; a text not folded then (a new title) is folded on
// the spot. Either way the answer is the one of a search folding both.
TEST(SidebarGroups, TextsFoldedInAdvanceMatchAsFoldedOnTheSpot)
{
    SessionsByPath sessions { { "/p/Ação",
        { summary("a", 1, "Revisão do Código"), summary("b", 2, "İstanbul ﬁle"), summary("c", 3, "plain ASCII") } } };
    // The table holds folded forms keyed by raw text: project folder names, the workspace name and
    // session titles.
    auto folded = SidebarGroups::foldedTexts(sessions);
    EXPECT_TRUE(folded.contains("Ação") && folded.contains("Espaço do app") && folded.contains("plain ASCII"));
    const std::vector<std::string> texts { "Revisão do Código", "İstanbul ﬁle", "plain ASCII", "Ação", "Espaço do app",
        "renamed: Café", "\xff broken", "" };
    const std::vector<std::string> queries { "revisao", "CÓDIGO", "ção", "istanbul", "file", "ascii", " plain ", "cafe",
        "cafe\u0301", "\u0301", "x", "\xff", " " };
    for (const auto& text : texts) {
        for (const auto& query : queries) {
            SCOPED_TRACE(text + " / " + query);
            // filter returns nothing for a blank query, and the key is then empty. matchesFolded
            // must agree with matches whether it finds the text in the table or folds it itself.
            auto trimmed = SidebarGroups::filter(query);
            auto key = trimmed ? text::foldedForSearch(*trimmed) : std::string();
            bool expected = SidebarGroups::matches(text, query);
            EXPECT_EQ(SidebarGroups::matchesFolded(text, key, &folded), expected);
            EXPECT_EQ(SidebarGroups::matchesFolded(text, key, nullptr), expected);
        }
    }
    // Renewed from a listing where "c" was renamed: the old title is gone.
    sessions["/p/Ação"][2].title = "Renomeada";
    // Passing the old table reuses what is still present and leaves out texts gone from the
    // listing, such as the old title of "c".
    auto renewed = SidebarGroups::foldedTexts(sessions, std::move(folded));
    EXPECT_TRUE(renewed.contains("Renomeada"));
    EXPECT_FALSE(renewed.contains("plain ASCII"));
    EXPECT_TRUE(renewed.contains("Revisão do Código"));
}
