/*
 * Builds the model picker's entries for a provider, from the built-in catalogue or the service's
 * list, and shapes them for display. `entries` picks the source by provider. `sections` filters by
 * a query and buckets entries into tiers, "Outros" and "Grátis". `menu` lifts the main models (or
 * the first four entries) to the top, puts the current entry in front, and sections the rest.
 * `current`, `triggerLabel` and `chipLabel` turn an id into a label. The service-choice helpers
 * pick a selection from the service's list and group it by the same tier keys. Every function is
 * pure.
 */
#include "ZephraAppKit/Account/ModelPickerList.h"

#include "ZephraAppKit/Account/ModelCatalog.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

// Copies a catalogue row into an entry under the given id, so one row can be offered under its own
// id or under its gateway id.
ModelPickerEntry entry(const CatalogModel& row, std::string_view id)
{
    return { std::string(id), std::string(row.label), std::string(row.provider), std::string(row.group), row.isFree,
        row.isPreview, row.weight };
}

// A linear search of the catalogue by exact id. The pointer points into agentModels' storage, and
// it is null when no row matches.
const CatalogModel* catalogueRow(std::string_view id)
{
    for (const auto& row : ModelCatalog::agentModels()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// True only when the group equals one of the three tier keys. Any other group sends a paid entry
// to "Outros".
bool isTier(std::string_view group)
{
    return std::any_of(ModelPickerList::groups.begin(), ModelPickerList::groups.end(),
        [&](const auto& tier) { return tier.key == group; });
}

} // namespace

std::vector<ModelPickerEntry> ModelPickerList::entries(CLIProvider provider, const std::optional<ZephraModelList>& server)
{
    std::vector<ModelPickerEntry> result;
    // Anthropic and OpenAI-compatible providers get no entries, so the feed's hasEntries is false
    // for them. OpenRouter offers every catalogue row under its gateway id.
    switch (provider) {
    case CLIProvider::anthropic:
    case CLIProvider::openAICompatible:
        return result;
    case CLIProvider::openRouter:
        for (const auto& row : ModelCatalog::agentModels())
            result.push_back(entry(row, row.gatewayID));
        return result;
    case CLIProvider::zephra:
        // A non-empty service list wins, kept in the service's order, with the service's label,
        // group and free flag. isPreview and weight come from the catalogue row with the same id;
        // without one they are false and absent. An absent or empty list falls back to the
        // catalogue under its own ids.
        if (server && !server->models.empty()) {
            for (const auto& model : server->models) {
                const CatalogModel* row = catalogueRow(model.id);
                result.push_back({ model.id, model.label, model.provider, model.group, model.isFree,
                    row ? row->isPreview : false, row ? std::optional(row->weight) : std::nullopt });
            }
            return result;
        }
        for (const auto& row : ModelCatalog::agentModels())
            result.push_back(entry(row, row.id));
        return result;
    }
    // Reached only when provider holds a value outside the listed enumerators.
    return result;
}

std::vector<ModelPickerSection> ModelPickerList::sections(const std::vector<ModelPickerEntry>& entries,
    std::string_view query)
{
    // The query is trimmed first, so a blank query keeps every entry. Otherwise an entry stays
    // when its label or its provider contains the query, ignoring case and accents.
    std::string_view needle = text::trimmingWhitespaceAndNewlines(query);
    std::vector<ModelPickerEntry> kept;
    for (const auto& candidate : entries) {
        if (needle.empty() || text::containsIgnoringCaseAndAccents(candidate.label, needle)
            || text::containsIgnoringCaseAndAccents(candidate.provider, needle))
            kept.push_back(candidate);
    }
    std::vector<ModelPickerSection> result;
    // Each section copies the matching kept entries in their kept order, and an empty section is
    // dropped. An entry lands in exactly one section: free entries go only to "Grátis", and paid
    // ones go to their tier or, with a group outside the tiers, to "Outros".
    auto add = [&](std::string_view title, auto belongs) {
        ModelPickerSection section { std::string(title), {} };
        std::copy_if(kept.begin(), kept.end(), std::back_inserter(section.entries), belongs);
        if (!section.entries.empty())
            result.push_back(std::move(section));
    };
    for (const auto& tier : groups)
        add(tier.title, [&](const ModelPickerEntry& e) { return !e.isFree && e.group == tier.key; });
    add("Outros", [](const ModelPickerEntry& e) { return !e.isFree && !isTier(e.group); });
    add("Grátis", [](const ModelPickerEntry& e) { return e.isFree; });
    return result;
}

ModelMenu ModelPickerList::menu(const std::vector<ModelPickerEntry>& entries, std::string_view currentID)
{
    ModelMenu menu;
    // A main model matches an entry whose id equals the name or ends in "/" plus the name, so a
    // gateway id such as "vendor/claude-opus-5.5" also matches. Only the first match per name is
    // taken, in mainModels order.
    for (std::string_view name : mainModels) {
        std::string suffix = "/" + std::string(name);
        auto found = std::find_if(entries.begin(), entries.end(),
            [&](const ModelPickerEntry& e) { return e.id == name || e.id.ends_with(suffix); });
        if (found != entries.end())
            menu.featured.push_back(*found);
    }
    // When no main model is found, the first four entries are featured, or all of them when there
    // are fewer.
    if (menu.featured.empty())
        menu.featured.assign(entries.begin(), entries.begin() + std::min<std::size_t>(4, entries.size()));
    auto featuredHas = [&](const std::string& id) {
        return std::any_of(
            menu.featured.begin(), menu.featured.end(), [&](const ModelPickerEntry& e) { return e.id == id; });
    };
    // The current entry, when it is offered but not featured, goes in front. For example, featured
    // [A, B] with current C gives [C, A, B].
    if (auto chosen = current(entries, currentID); chosen && !featuredHas(chosen->id))
        menu.featured.insert(menu.featured.begin(), *chosen);
    // Every entry whose id is not featured goes into the "more" sections, with no query filter.
    std::vector<ModelPickerEntry> rest;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(rest),
        [&](const ModelPickerEntry& e) { return !featuredHas(e.id); });
    menu.more = sections(rest, "");
    return menu;
}

std::optional<ModelPickerEntry> ModelPickerList::current(const std::vector<ModelPickerEntry>& entries,
    std::string_view id)
{
    auto found = std::find_if(entries.begin(), entries.end(), [&](const ModelPickerEntry& e) { return e.id == id; });
    return found == entries.end() ? std::nullopt : std::optional(*found);
}

std::string ModelPickerList::triggerLabel(const std::vector<ModelPickerEntry>& entries, std::string_view id)
{
    // An id with no entry shows as itself, and an empty id shows as "Modelo".
    if (auto chosen = current(entries, id))
        return chosen->label;
    return id.empty() ? "Modelo" : std::string(id);
}

std::string ModelPickerList::chipLabel(const std::vector<ModelPickerEntry>& entries, std::string_view id,
    std::optional<ReasoningEffort> effort)
{
    std::string name = triggerLabel(entries, id);
    // Drops a leading "Claude " (seven characters) to keep the chip short, then appends the
    // effort. For example, "Claude Opus" becomes "Opus · " followed by the effort's label.
    if (name.starts_with("Claude "))
        name.erase(0, 7);
    if (effort)
        name += " · " + std::string(label(*effort));
    return name;
}

std::optional<std::string> ModelPickerList::weightBadge(std::optional<int> weight)
{
    // An absent weight or a weight below 2 gives no badge; weight 3 gives "×3".
    if (!weight || *weight < 2)
        return std::nullopt;
    return "×" + std::to_string(*weight);
}

std::string ZephraModelChoice::selection(std::string_view current, const ZephraModelList& list)
{
    auto has = [&](std::string_view id) {
        return std::any_of(list.models.begin(), list.models.end(), [&](const ZephraModel& m) { return m.id == id; });
    };
    if (has(current))
        return std::string(current);
    if (list.defaultID && has(*list.defaultID))
        return *list.defaultID;
    if (!list.models.empty())
        return list.models.front().id;
    return std::string(current);
}

// Works like sections but over the service's models, with no free bucket. Models outside the three
// tier keys collect in "Outros".
std::vector<ZephraModelChoice::Group> ZephraModelChoice::groups(const std::vector<ZephraModel>& models)
{
    std::vector<Group> result;
    auto add = [&](std::string_view title, auto belongs) {
        Group group { std::string(title), {} };
        std::copy_if(models.begin(), models.end(), std::back_inserter(group.models), belongs);
        if (!group.models.empty())
            result.push_back(std::move(group));
    };
    for (const auto& tier : order)
        add(tier.title, [&](const ZephraModel& m) { return m.group == tier.key; });
    add("Outros", [](const ZephraModel& m) { return !isTier(m.group); });
    return result;
}

} // namespace zephra
