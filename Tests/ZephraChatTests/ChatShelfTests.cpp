/*
 * Tests the shelf that keeps sidebar organisation in a PreferencesStore: pinned ids, named
 * sections of chat ids, collapsed sections, and unread and archived marks. Every change is written
 * to the store, and a new ChatShelf on the same store reads it back, while malformed stored values
 * are dropped as a whole. layout turns a list of ChatSummary values into section groups, a recent
 * list and an archived list, optionally filtered by a search text.
 */
#include "ZephraChat/ChatShelf.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// The date decides order inside each group of the layout.
ChatSummary chat(std::string id, std::string title, double at)
{
    return { std::move(id), std::move(title), Date::fromSecondsSinceReferenceDate(at), {} };
}

std::vector<std::string> ids(const std::vector<ChatSummary>& list)
{
    std::vector<std::string> out;
    for (const auto& summary : list)
        out.push_back(summary.id);
    return out;
}

using Ids = std::vector<std::string>;

} // namespace

TEST(ChatShelf, StoredFormAndReadingBack)
{
    auto defaults = PreferencesStore::inMemory();
    {
        ChatShelf shelf(defaults);
        // Pinning "b" then "a" stores ["a", "b"], the latest pin first.
        shelf.togglePinned("b");
        shelf.togglePinned("a");
        // The name is trimmed to "Trabalho" and chat "a" is filed into the new section, whose id
        // is 36 characters long.
        const auto section = shelf.createSection("  Trabalho  ", std::string("a"));
        EXPECT_EQ(section.size(), 36u);
        // A name of only whitespace gets the default name; the section is appended after the
        // first, so it is at index 1.
        const auto unnamed = shelf.createSection(" \n ");
        EXPECT_EQ(unnamed, shelf.sections()[1].id);
        EXPECT_EQ(shelf.sections()[1].name, "Nova seção");
        shelf.toggleCollapsed(section);
    }
    EXPECT_EQ(*defaults->strings("chatPinned"), (Ids { "a", "b" }));
    ChatShelf shelf(defaults);
    EXPECT_EQ(shelf.sections().size(), 2u);
    EXPECT_EQ(shelf.sections()[0].name, "Trabalho");
    EXPECT_EQ(shelf.sections()[0].chats, (Ids { "a" }));
    EXPECT_EQ(shelf.collapsed().size(), 1u);

    // A pinned value that is a plain string and a section lacking "chats" make each whole value
    // unreadable, so both come back empty.
    auto bad = PreferencesStore::inMemory();
    bad->set("chatPinned", "a");
    bad->set("chatSections", R"([{"id":"s","name":"n","chats":[]},{"id":"t","name":"m"}])");
    ChatShelf broken(bad);
    EXPECT_TRUE(broken.pinned().empty());
    EXPECT_TRUE(broken.sections().empty());
}

TEST(ChatShelf, Operations)
{
    auto defaults = PreferencesStore::inMemory();
    ChatShelf shelf(defaults);
    const auto one = shelf.createSection("Um");
    const auto two = shelf.createSection("Um");
    EXPECT_NE(one, two);
    shelf.move("c", one);
    shelf.move("d", one);
    // Moving removes the chat first and appends it, so it ends up after "d".
    shelf.move("c", one); // moving into the same section puts it last
    EXPECT_EQ(shelf.sections()[0].chats, (Ids { "d", "c" }));
    // Creating a section with a chat takes that chat out of its old section.
    const auto three = shelf.createSection("Três", std::string("c"));
    EXPECT_EQ(shelf.section("c"), three);
    // A move to an unknown section id leaves the chat in no section.
    shelf.move("c", "nowhere");
    EXPECT_FALSE(shelf.section("c"));

    int writes = 0;
    QObject::connect(&shelf, &ChatShelf::unreadChanged, [&] { ++writes; });
    // Clearing a mark that was never set writes nothing; setting it writes and signals once.
    shelf.setUnread("x", false);
    EXPECT_FALSE(defaults->value("chatUnread"));
    shelf.setUnread("x", true);
    EXPECT_EQ(writes, 1);
    // The archived list is written even when the call changes nothing.
    shelf.setArchived({ "x" }, false);
    EXPECT_TRUE(defaults->value("chatArchived")); // always written

    // A blank new name is ignored.
    shelf.renameSection(one, "  ");
    EXPECT_EQ(shelf.sections()[0].name, "Um");
    shelf.toggleCollapsed(one);
    // Deleting a section unfiles its chats and drops it from the collapsed set; setAllCollapsed
    // then covers both remaining sections.
    shelf.deleteSection(one);
    EXPECT_FALSE(shelf.section("d"));
    EXPECT_FALSE(shelf.collapsed().contains(one));
    shelf.setAllCollapsed(true);
    EXPECT_EQ(shelf.collapsed().size(), 2u);

    shelf.togglePinned("p");
    shelf.setArchived({ "p" }, true);
    shelf.move("p", two);
    // forget clears the pin, the unread and archived marks and the filing of each id, but not the
    // collapsed set.
    shelf.forget({ "p", "x" });
    EXPECT_TRUE(shelf.pinned().empty());
    EXPECT_TRUE(shelf.unread().empty());
    EXPECT_TRUE(shelf.archived().empty());
    EXPECT_FALSE(shelf.section("p"));
    EXPECT_EQ(shelf.collapsed().size(), 2u);
}

TEST(ChatShelfLayout, SectionsRecentArchiveAndSearch)
{
    ChatShelf shelf(PreferencesStore::inMemory());
    const auto work = shelf.createSection("Trabalho");
    const auto empty = shelf.createSection("Vazia");
    shelf.move("filed-old", work);
    shelf.move("filed-new", work);
    shelf.move("missing", work);
    shelf.move("archived-filed", work);
    shelf.togglePinned("pinned");
    shelf.togglePinned("filed-new");
    shelf.setArchived({ "archived-filed", "archived" }, true);
    // "recent-a" appears twice with different dates, and "missing" is filed but absent from the
    // list.
    const std::vector<ChatSummary> chats { chat("recent-a", "Receita de pão", 5), chat("pinned", "Fixada", 1),
        chat("filed-old", "Orçamento", 2), chat("filed-new", "Relatório", 9), chat("archived-filed", "Velha", 3),
        chat("archived", "Ação arquivada", 4), chat("recent-b", "Igual", 5), chat("recent-a", "Duplicada", 7) };

    // A query of blanks counts as no search. The section shows its live, unarchived chats newest
    // first, keeping pinned "filed-new" there, while its stored list keeps all four ids.
    auto layout = shelf.layout(chats, "  ");
    ASSERT_EQ(layout.sections.size(), 2u);
    EXPECT_EQ(ids(layout.sections[0].chats), (Ids { "filed-new", "filed-old" }));
    EXPECT_TRUE(layout.sections[1].chats.empty());
    EXPECT_EQ(layout.sections[0].section.chats.size(), 4u);
    // Pinned chats lead the recent list despite an older date; then newest first, with the
    // duplicate kept and recent-a at 5 before recent-b at 5.
    EXPECT_EQ(ids(layout.recent), (Ids { "pinned", "recent-a", "recent-a", "recent-b" }));
    EXPECT_EQ(ids(layout.archived), (Ids { "archived", "archived-filed" }));

    // A collapsed section still counts its two chats but shows none of them.
    shelf.toggleCollapsed(work);
    layout = shelf.layout(chats, "");
    EXPECT_TRUE(layout.sections[0].isCollapsed);
    EXPECT_TRUE(layout.sections[0].visible.empty());
    EXPECT_EQ(layout.sections[0].chats.size(), 2u);

    // Search ignores accents and case, so "orcamento" finds "Orçamento"; sections with no match
    // drop out, and a match is shown expanded even though the section is collapsed.
    layout = shelf.layout(chats, "orcamento");
    ASSERT_EQ(layout.sections.size(), 1u);
    EXPECT_FALSE(layout.sections[0].isCollapsed);
    EXPECT_EQ(ids(layout.sections[0].visible), (Ids { "filed-old" }));
    EXPECT_TRUE(layout.recent.empty());

    // A query matching the section's name shows all its chats.
    layout = shelf.layout(chats, "TRABALHO");
    ASSERT_EQ(layout.sections.size(), 1u);
    EXPECT_EQ(layout.sections[0].chats.size(), 2u);

    // "acao" matches only the archived "Ação arquivada", so no section remains.
    layout = shelf.layout(chats, "acao");
    EXPECT_TRUE(layout.sections.empty());
    EXPECT_EQ(ids(layout.archived), (Ids { "archived" }));
    (void)empty;
}
