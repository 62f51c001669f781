/*
 * Decides from the application's information whether the updater has an https feed with a host and
 * a non-empty signing key.
 */
#include "ZephraAppKit/App/UpdaterConfig.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra::UpdaterConfig {

namespace {

// None when the key is absent or its value is not a string; otherwise the text with whitespace
// trimmed.
std::optional<std::string> trimmedText(const JSONObject& info, std::string_view key)
{
    auto* value = info.find(key);
    auto* text = value ? value->asString() : nullptr;
    if (!text)
        return std::nullopt;
    return std::string(text::trimmingWhitespaceAndNewlines(*text));
}

} // namespace

std::optional<URL> feedURL(const std::optional<JSONObject>& info)
{
    if (!info || info->empty())
        return std::nullopt;
    auto feed = trimmedText(*info, feedKey);
    if (!feed)
        return std::nullopt;
    // The scheme as written ("HTTPS" is not "https"), and an authority the
    // lenient parser would otherwise invent from the path ("https:///x").
    constexpr std::string_view prefix = "https://";
    bool hasAuthority = feed->starts_with(prefix) && feed->size() > prefix.size()
        && std::string_view("/?#").find((*feed)[prefix.size()]) == std::string_view::npos;
    auto url = hasAuthority ? URL::parse(*feed) : std::nullopt;
    if (!url || url->scheme() != "https" || !url->host() || url->host()->empty())
        return std::nullopt;
    // A feed without a usable signing key counts as no feed.
    auto key = trimmedText(*info, publicKeyKey);
    if (!key || key->empty())
        return std::nullopt;
    return url;
}

bool shouldStart(const std::optional<JSONObject>& info, bool isolated, bool debugBuild)
{
    if (isolated || debugBuild)
        return false;
    return feedURL(info).has_value();
}

} // namespace zephra::UpdaterConfig
