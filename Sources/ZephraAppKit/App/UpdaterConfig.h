#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/URL.h"

#include <optional>
#include <string_view>

namespace zephra {

// Whether the self-updater may start in this process: only with an https
// feed that has a host and a signing key, never in a debug build or an
// isolated copy.
namespace UpdaterConfig {

// The entries of the application's information that the updater reads.
inline constexpr std::string_view feedKey = "UpdateFeedURL";
inline constexpr std::string_view publicKeyKey = "UpdatePublicEDKey";

std::optional<URL> feedURL(const std::optional<JSONObject>& info);
bool shouldStart(const std::optional<JSONObject>& info, bool isolated, bool debugBuild);

} // namespace UpdaterConfig

} // namespace zephra
