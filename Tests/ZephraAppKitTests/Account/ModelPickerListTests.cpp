/*
 * Tests how the model picker builds entries for each provider, filters and groups them by search
 * text into titled sections, and splits a featured menu from the rest. It also checks how chip,
 * trigger and weight labels are formatted, and how ZephraModelChoice picks a fallback selection
 * and groups models by tier. ModelPickerList::entries produces the list that sections and menu
 * consume. ModelPickerRows::menu then flattens a menu into rows whose maps the view reads. The
 * helpers ids and titles reduce results to strings, so an expected order can be compared as one
 * whole vector.
 */
#include "ZephraAppKit/Account/ModelPickerList.h"
#include "ZephraAppKit/Account/ModelPickerRows.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Keeps only each entry's id in order, so one assertion checks both membership and order.
std::vector<std::string> ids(const std::vector<ModelPickerEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& e : entries)
        result.push_back(e.id);
    return result;
}

// Keeps only each section's title in order, so a whole section layout compares in one assertion.
std::vector<std::string> titles(const std::vector<ModelPickerSection>& sections)
{
    std::vector<std::string> result;
    for (const auto& s : sections)
        result.push_back(s.title);
    return result;
}

// The label is the id plus " label", which lets a test tell a served label apart from a built-in
// one; the provider key is fixed and the last two fields stay empty.
ZephraModel serviceModel(std::string id, std::string group = "advanced", bool isFree = false)
{
    return { id, id + " label", "anthropic", std::move(group), isFree, std::nullopt, std::nullopt };
}

TEST(ModelPickerList, EntriesPerProvider)
{
    // With no service list, OpenRouter gets its built-in list of 29 entries, and the first entry
    // carries weight 3.
    auto openRouter = ModelPickerList::entries(CLIProvider::openRouter, std::nullopt);
    ASSERT_EQ(openRouter.size(), 29u);
    EXPECT_EQ(openRouter[0].id, "anthropic/claude-sonnet-5");
    EXPECT_EQ(openRouter[0].weight, 3);
    // The Anthropic and OpenAI-compatible providers get no built-in entries at all.
    EXPECT_TRUE(ModelPickerList::entries(CLIProvider::anthropic, std::nullopt).empty());
    EXPECT_TRUE(ModelPickerList::entries(CLIProvider::openAICompatible, std::nullopt).empty());

    // An empty service list falls back to a built-in list of the same size, whose ids have no
    // "provider/" prefix.
    auto fallback = ModelPickerList::entries(CLIProvider::zephra, ZephraModelList {});
    ASSERT_EQ(fallback.size(), 29u);
    EXPECT_EQ(fallback[0].id, "claude-sonnet-5");

    // Three served models: the one whose id matches the first fallback entry is expected to have
    // weight 3, the unknown "house-model" has no weight and keeps its served label, and the third
    // is flagged as preview.
    ZephraModelList list { { serviceModel("claude-sonnet-5"), serviceModel("house-model"), serviceModel("gemini-3.1-pro") },
        std::nullopt };
    auto served = ModelPickerList::entries(CLIProvider::zephra, list);
    ASSERT_EQ(served.size(), 3u);
    EXPECT_EQ(served[0].weight, 3);
    EXPECT_FALSE(served[0].isPreview);
    EXPECT_EQ(served[1].weight, std::nullopt);
    EXPECT_FALSE(served[1].isPreview);
    EXPECT_TRUE(served[2].isPreview);
    EXPECT_EQ(served[1].label, "house-model label");
}

TEST(ModelPickerList, SearchAndSections)
{
    auto entries = ModelPickerList::entries(CLIProvider::openRouter, std::nullopt);
    // An empty query keeps every entry, and the four section titles come in this fixed order.
    auto all = ModelPickerList::sections(entries, "");
    EXPECT_EQ(titles(all), (std::vector<std::string> { "Rápidos", "Avançados", "Máximos · com raciocínio", "Grátis" }));

    // Expected total matches across all sections; "  CLAUDE " finding 5 shows that queries are
    // trimmed and matched without regard to case.
    struct Case {
        const char* query;
        std::size_t count;
    } cases[] = { { "  CLAUDE ", 5 }, { "open", 6 }, { "llama", 1 }, { "nothing-like-this", 0 } };
    for (const auto& c : cases) {
        std::size_t found = 0;
        for (const auto& section : ModelPickerList::sections(entries, c.query))
            found += section.entries.size();
        // Streaming the query makes a failing case name itself.
        EXPECT_EQ(found, c.count) << c.query;
    }

    // The query "rapido" must match labels with and without the accent; "odd-group" is not a known
    // group, so it lands under "Outros", and the free entry c is listed under "Grátis".
    std::vector<ModelPickerEntry> accented { { "a", "Modelo Rápido", "x", "fast", false, false, 1 },
        { "b", "Modelo Rapido", "x", "odd-group", false, false, 1 }, { "c", "Grátis rápido", "x", "fast", true, false, 1 } };
    auto sections = ModelPickerList::sections(accented, "rapido");
    EXPECT_EQ(titles(sections), (std::vector<std::string> { "Rápidos", "Outros", "Grátis" }));
    // An upper-case query with an accent finds the same three sections.
    EXPECT_EQ(ModelPickerList::sections(accented, "RÁPIDO").size(), 3u);
    // Entry c also has group "fast", but it does not appear under "Rápidos".
    EXPECT_EQ(ids(sections[0].entries), (std::vector<std::string> { "a" })); // a free fast model only under Grátis
}

TEST(ModelPickerList, Menu)
{
    auto entries = ModelPickerList::entries(CLIProvider::openRouter, std::nullopt);
    // When the current model is already in the default featured set, featured holds four entries
    // with the current one first.
    auto menu = ModelPickerList::menu(entries, "anthropic/claude-opus-5.5");
    EXPECT_EQ(ids(menu.featured), (std::vector<std::string> { "anthropic/claude-opus-5.5", "anthropic/claude-fable-5.1",
                                      "anthropic/claude-sonnet-5.5", "anthropic/claude-haiku-5.5" }));
    // A current model outside that set is put in front, which makes five featured entries.
    auto withCurrent = ModelPickerList::menu(entries, "openai/gpt-6-sol");
    ASSERT_EQ(withCurrent.featured.size(), 5u);
    EXPECT_EQ(withCurrent.featured[0].id, "openai/gpt-6-sol");
    // No entry in the remaining sections repeats a featured id.
    for (const auto& section : withCurrent.more) {
        for (const auto& e : section.entries) {
            for (const auto& f : withCurrent.featured)
                EXPECT_NE(e.id, f.id);
        }
    }
    // Without weights or a current id, featured takes the first four entries in list order.
    std::vector<ModelPickerEntry> plain;
    for (const char* id : { "m1", "m2", "m3", "m4", "m5" })
        plain.push_back({ id, id, "x", "fast", false, false, std::nullopt });
    EXPECT_EQ(ids(ModelPickerList::menu(plain, "").featured), (std::vector<std::string> { "m1", "m2", "m3", "m4" }));

    // Featured rows come first, with an empty section name; the current row is marked, and weight
    // 3 becomes the badge "×3". With five featured rows, index 5 is the first section header.
    auto rows = ModelPickerRows::menu(withCurrent, "openai/gpt-6-sol");
    auto first = rows[0].toMap();
    EXPECT_EQ(first["kind"], "entry");
    EXPECT_EQ(first["id"], "openai/gpt-6-sol");
    EXPECT_EQ(first["section"], "");
    EXPECT_EQ(first["badge"], "×3");
    EXPECT_EQ(first["isCurrent"], true);
    EXPECT_EQ(rows[5].toMap()["kind"], "section");
    EXPECT_EQ(rows[5].toMap()["title"], "Rápidos");
}

TEST(ModelPickerList, Labels)
{
    // A single served model with a full display label.
    ZephraModelList list { { { "claude-sonnet-5.5", "Claude Sonnet 5.5", "anthropic", "advanced", false, {}, {} } },
        std::nullopt };
    auto entries = ModelPickerList::entries(CLIProvider::zephra, list);
    // The chip shortens the label to "Sonnet 5.5" and appends the effort name after a middle dot.
    EXPECT_EQ(ModelPickerList::chipLabel(entries, "claude-sonnet-5.5", ReasoningEffort::high), "Sonnet 5.5 · Alto");
    EXPECT_EQ(ModelPickerList::chipLabel(entries, "claude-sonnet-5.5", ReasoningEffort::xhigh), "Sonnet 5.5 · Muito alto");
    // An unknown id is shown as it is, and an empty id gives the generic placeholder.
    EXPECT_EQ(ModelPickerList::chipLabel(entries, "mystery", std::nullopt), "mystery");
    EXPECT_EQ(ModelPickerList::chipLabel(entries, "", std::nullopt), "Modelo");
    // The trigger keeps the full label, unlike the chip.
    EXPECT_EQ(ModelPickerList::triggerLabel(entries, "claude-sonnet-5.5"), "Claude Sonnet 5.5");
    // Weight badges are shown only above 1, so 4 gives "×4" while 1 and absent give none.
    EXPECT_EQ(ModelPickerList::weightBadge(std::nullopt), std::nullopt);
    EXPECT_EQ(ModelPickerList::weightBadge(1), std::nullopt);
    EXPECT_EQ(ModelPickerList::weightBadge(4), "×4");
}

TEST(ZephraModelChoice, SelectionAndGroups)
{
    // Four models in different groups, with "b" as the list's default id.
    ZephraModelList list { { serviceModel("gpt-6-sol"), serviceModel("b", "fast"), serviceModel("c", "max", true),
                               serviceModel("d", "beta") },
        "b" };
    // A listed stored id is kept. An unlisted one falls back to the default, or to the first model
    // when the default is itself unlisted. With an empty list, the stored id comes back unchanged,
    // even when it is empty.
    EXPECT_EQ(ZephraModelChoice::selection("gpt-6-sol", list), "gpt-6-sol");
    EXPECT_EQ(ZephraModelChoice::selection("gone", list), "b");
    list.defaultID = "not-listed";
    EXPECT_EQ(ZephraModelChoice::selection("gone", list), "gpt-6-sol");
    EXPECT_EQ(ZephraModelChoice::selection("", ZephraModelList {}), "");
    EXPECT_EQ(ZephraModelChoice::selection("kept", ZephraModelList {}), "kept");

    // Groups follow tier order; "beta" is not a known tier, so it ends up under "Outros".
    auto groups = ZephraModelChoice::groups(list.models);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].title, "Rápidos");
    EXPECT_EQ(groups[1].title, "Avançados");
    EXPECT_EQ(groups[2].title, "Máximos");
    EXPECT_EQ(groups[2].models[0].id, "c"); // free models keep their tier here
    EXPECT_EQ(groups[3].title, "Outros");
}

} // namespace
} // namespace zephra
