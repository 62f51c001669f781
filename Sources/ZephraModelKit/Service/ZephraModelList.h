#pragma once

#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One model the service offers; identified by `id`.
struct ZephraModel {
    std::string id;
    std::string label;
    std::string provider;
    std::string group;
    bool isFree = false;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> contextTokens;

    bool operator==(const ZephraModel&) const = default;
};

struct ZephraModelList {
    std::vector<ZephraModel> models; // in the reply's order
    std::optional<std::string> defaultID;

    bool operator==(const ZephraModelList&) const = default;
};

namespace ZephraModels {

// GET "api/v1/agent/models".
ZephraModelList fetch(const ServiceAccess& access, HTTPCallObserver observe = HTTPCallMonitor::post,
    std::stop_token token = {});
// Throws ProviderError::invalidResponse("the model list is missing") for a body
// that is not JSON, not an object, or without a "models" array.
ZephraModelList decode(std::string_view body);

} // namespace ZephraModels

} // namespace zephra
