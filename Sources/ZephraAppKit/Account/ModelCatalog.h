#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zephra {

// One agent model the app knows.
struct CatalogModel {
    std::string_view id;        // the service's and the engine's name
    std::string_view gatewayID; // OpenRouter's name
    std::string_view label;
    std::string_view provider; // vendor key, lower case
    std::string_view group;    // "fast", "advanced" or "max"
    int weight = 1;            // relative cost, 1…4
    bool isFree = false;
    bool isPreview = false;
    std::optional<std::int64_t> contextTokens;

    bool operator==(const CatalogModel&) const = default;
};

// The built-in table of agent models, fixed at build time. Lookups take the
// first matching row.
namespace ModelCatalog {

std::span<const CatalogModel> agentModels();
// The cheapest fast paid model (first in the table on ties).
std::optional<std::string_view> autoClassifierModelID();
// The window of the row whose id or gateway name equals `model` exactly.
std::optional<std::int64_t> contextWindow(std::string_view model);

// The classifier choice over any table; for the table above see
// autoClassifierModelID.
std::optional<std::string_view> classifierModel(std::span<const CatalogModel> rows);

} // namespace ModelCatalog

} // namespace zephra
