#pragma once

#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Service/ZephraModelList.h"
#include "zephra-code/CLIArguments.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One model the picker offers; `id` is what the provider is sent.
struct ModelPickerEntry {
    std::string id;
    std::string label;
    std::string provider;
    std::string group;
    bool isFree = false;
    bool isPreview = false;
    std::optional<int> weight;

    bool operator==(const ModelPickerEntry&) const = default;
};

struct ModelPickerSection {
    std::string title;
    std::vector<ModelPickerEntry> entries;
    bool operator==(const ModelPickerSection&) const = default;
};

struct ModelMenu {
    std::vector<ModelPickerEntry> featured;
    std::vector<ModelPickerSection> more;
    bool operator==(const ModelMenu&) const = default;
};

// What the composer's model picker and the inspector show: pure functions
// over the built-in catalogue or the service's list.
namespace ModelPickerList {

struct Group {
    std::string_view key;
    std::string_view title;
};

inline constexpr std::array<std::string_view, 4> mainModels { "claude-opus-5.5", "claude-fable-5.1",
    "claude-sonnet-5.5", "claude-haiku-5.5" };
inline constexpr std::array<Group, 3> groups { { { "fast", "Rápidos" }, { "advanced", "Avançados" },
    { "max", "Máximos · com raciocínio" } } };

std::vector<ModelPickerEntry> entries(CLIProvider provider, const std::optional<ZephraModelList>& server);
// Tier sections, then "Outros", then "Grátis"; empty sections left out.
std::vector<ModelPickerSection> sections(const std::vector<ModelPickerEntry>& entries, std::string_view query);
ModelMenu menu(const std::vector<ModelPickerEntry>& entries, std::string_view current);
std::optional<ModelPickerEntry> current(const std::vector<ModelPickerEntry>& entries, std::string_view id);
std::string chipLabel(const std::vector<ModelPickerEntry>& entries, std::string_view id,
    std::optional<ReasoningEffort> effort);
std::string triggerLabel(const std::vector<ModelPickerEntry>& entries, std::string_view id);
// "×" and the weight, from 2 upwards.
std::optional<std::string> weightBadge(std::optional<int> weight);

} // namespace ModelPickerList

// The service provider's model choice.
namespace ZephraModelChoice {

struct Group {
    std::string title;
    std::vector<ZephraModel> models;
    bool operator==(const Group&) const = default;
};

inline constexpr std::array<ModelPickerList::Group, 3> order { { { "fast", "Rápidos" },
    { "advanced", "Avançados" }, { "max", "Máximos" } } };

// The current id when the list has it, else the list's default when the list
// has that, else the first model, else the current id.
std::string selection(std::string_view current, const ZephraModelList& list);
std::vector<Group> groups(const std::vector<ZephraModel>& models);

} // namespace ZephraModelChoice

} // namespace zephra
