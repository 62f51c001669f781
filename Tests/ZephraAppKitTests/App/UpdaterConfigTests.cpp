/*
 * Checks how the updater reads its settings from an info object. feedURL gives a URL only for a
 * trimmed https address with a host, written exactly "https", and only when a public key that is
 * non-blank text sits beside it. shouldStart refuses missing info and isolated or debug runs. The
 * info() helper fills in a Base64 key by default, so each case changes one thing.
 */
#include "ZephraAppKit/App/UpdaterConfig.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// Passing nullopt for key leaves the key entry out entirely, which is a different case from a
// blank key or a key that is not text.
JSONObject info(JSONValue feed, std::optional<JSONValue> key = JSONValue("a2V5"))
{
    JSONObject object;
    object.set(std::string(UpdaterConfig::feedKey), std::move(feed));
    if (key)
        object.set(std::string(UpdaterConfig::publicKeyKey), std::move(*key));
    return object;
}

} // namespace

TEST(UpdaterConfig, FeedURLRules)
{
    struct Case {
        const char* name;
        std::optional<JSONObject> info;
        std::optional<std::string> url;
    };
    std::vector<Case> cases {
        { "no info", std::nullopt, std::nullopt },
        { "empty info", JSONObject {}, std::nullopt },
        { "valid", info("https://updates.example.org/feed.xml"), "https://updates.example.org/feed.xml" },
        { "trimmed", info(" https://updates.example.org/feed.xml\n"), "https://updates.example.org/feed.xml" },
        { "number feed", info(JSONValue(3)), std::nullopt },
        { "http", info("http://updates.example.org/feed.xml"), std::nullopt },
        { "upper-case scheme", info("HTTPS://updates.example.org/feed.xml"), std::nullopt },
        { "no host", info("https:///feed.xml"), std::nullopt },
        { "not a url", info("feed"), std::nullopt },
        { "no key", info("https://updates.example.org/f", std::nullopt), std::nullopt },
        { "blank key", info("https://updates.example.org/f", JSONValue(" \n")), std::nullopt },
        { "key not text", info("https://updates.example.org/f", JSONValue(true)), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // feedURL takes the optional info itself, so both "no info" and "empty info" go through
        // the same call.
        auto url = UpdaterConfig::feedURL(c.info);
        // Compares the text forms, so a refused URL lines up with an expected nullopt.
        EXPECT_EQ(url ? std::optional(url->text()) : std::nullopt, c.url);
    }
}

TEST(UpdaterConfig, NeverStartsIsolatedOrInDebug)
{
    // An https feed with the default key, which is the only start condition these four calls vary
    // against.
    auto valid = std::optional(info("https://updates.example.org/feed.xml"));
    EXPECT_TRUE(UpdaterConfig::shouldStart(valid, false, false));
    EXPECT_FALSE(UpdaterConfig::shouldStart(valid, true, false));
    // The third argument alone is set, so a debug run without isolation is still refused.
    EXPECT_FALSE(UpdaterConfig::shouldStart(valid, false, true));
    EXPECT_FALSE(UpdaterConfig::shouldStart(std::nullopt, false, false));
}
