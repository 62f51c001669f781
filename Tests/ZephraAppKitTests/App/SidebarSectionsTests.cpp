/*
 * Checks how SidebarSections::build resolves user-made sections, each a list of session id and
 * project path pairs, against the current listing. It yields one group per section with entries
 * sorted newest first and the rows to show after collapse and filtering. The last tests cover the
 * JSON stored form that SidebarSection::encode writes and decode reads back.
 */
#include "ZephraAppKit/App/SidebarSections.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

SessionSummary summary(const std::string& id, double modified, const std::string& title)
{
    return { id, title, 1, Date::fromSecondsSinceReferenceDate(modified) };
}

std::vector<std::string> ids(const std::vector<SectionGroup::Row>& rows)
{
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.summary.id);
    return result;
}

} // namespace

TEST(SidebarSections, RowsResolveSkipAndSortNewestFirst)
{
    SessionsByPath sessions { { "/p/a", { summary("a1", 1, "Um"), summary("a2", 3, "Dois") } },
        { "/p/b", { summary("b1", 3, "Três") } } };
    SidebarSection section { "s", "Trabalho",
        { { "a1", "/p/a" }, { "b1", "/p/b" }, { "gone", "/p/a" }, { "a2", "/p/elsewhere" }, { "a2", "/p/a" } } };
    // a1 is named in the last argument and left out. "gone" is not in the listing, and "a2" under
    // "/p/elsewhere" has no session there, so only b1 and a2 resolve. Both are dated 3 and keep
    // their section order.
    auto groups = SidebarSections::build({ section }, sessions, "", {}, { "a1" });
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(ids(groups[0].entries), (std::vector<std::string> { "b1", "a2" }));
    EXPECT_EQ(groups[0].entries[0].project, std::filesystem::path("/p/b"));
    EXPECT_EQ(groups[0].section, section);
    EXPECT_EQ(groups[0].visible, groups[0].entries);
}

TEST(SidebarSections, CollapseAndFilter)
{
    SessionsByPath sessions { { "/p/a", { summary("a1", 1, "Revisão"), summary("a2", 2, "Outra") } } };
    std::vector<SidebarSection> sections { { "x", "Pendências", { { "a1", "/p/a" }, { "a2", "/p/a" } } },
        { "y", "Vazia", {} } };
    // The collapse key is "section:" plus the section id. A collapsed group keeps its entries but
    // shows none, and the empty section y stays while there is no filter.
    auto collapsed = SidebarSections::build(sections, sessions, "", { "section:x" }, {});
    ASSERT_EQ(collapsed.size(), 2u);
    EXPECT_TRUE(collapsed[0].isCollapsed);
    EXPECT_TRUE(collapsed[0].visible.empty());
    EXPECT_EQ(collapsed[0].entries.size(), 2u);

    // A title match overrides collapse and shows only the matching rows.
    auto byTitle = SidebarSections::build(sections, sessions, "revisao", { "section:x" }, {});
    ASSERT_EQ(byTitle.size(), 1u) << "the empty section is dropped under a filter";
    EXPECT_FALSE(byTitle[0].isCollapsed);
    EXPECT_EQ(ids(byTitle[0].visible), (std::vector<std::string> { "a1" }));

    // A match on the section name keeps every entry, newest first: a2 (2) before a1 (1).
    auto byName = SidebarSections::build(sections, sessions, "PENDENCIAS", {}, {});
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(ids(byName[0].entries), (std::vector<std::string> { "a2", "a1" }));
}

TEST(SidebarSection, StoredFormRoundTripsAndRefusesPartialShapes)
{
    std::vector<SidebarSection> sections { { "id-1", "Nome", { { "s1", "/p/a b" }, { "s2", "/p/bad\xFF" } } } };
    // The path with a non-UTF-8 byte must come back from decode with the same bytes.
    auto text = SidebarSection::encode(sections);
    EXPECT_EQ(text.substr(0, 60), R"([{"id":"id-1","name":"Nome","sessions":[{"id":"s1","path":"/)");
    EXPECT_EQ(SidebarSection::decode(text), sections);

    // Extra keys are tolerated. A missing path, a null name, a non-array top level, text that is
    // not JSON, or a file URL with a bad escape makes the whole decode fail.
    EXPECT_TRUE(SidebarSection::decode(R"([{"id":"a","name":"n","sessions":[],"extra":1}])"));
    for (const char* bad : { R"([{"id":"a","name":"n","sessions":[{"id":"s"}]}])", R"([{"id":"a","name":null,"sessions":[]}])",
             R"({"id":"a"})", "not json", R"([{"id":"a","name":"n","sessions":[{"id":"s","path":"file://%ZZ"}]}])" }) {
        EXPECT_FALSE(SidebarSection::decode(bad)) << bad;
    }
    // make drops the trailing slash from the path.
    EXPECT_EQ(SidebarSection::Entry::make("s", "/p/a/").path, "/p/a");
}
