// The permission-mode menu against the engine's own list of modes.
#include "ZephraAppKit/Session/PermissionModeOption.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zephra {
namespace {

// Each mode must map to an option carrying that same mode. Only dontAsk is left out of the menu,
// so the menu is one shorter than the mode list, yet dontAsk still has a full option whose key is
// "0".
TEST(PermissionModeOption, EveryEngineModeHasAnEntryAndAllButDontAskAreOffered)
{
    std::vector<std::string> keys;
    for (auto mode : allPermissionModes) {
        const auto& entry = PermissionModeOption::option(mode);
        EXPECT_EQ(entry.mode, mode) << toText(mode);
        bool offered = std::any_of(PermissionModeOption::menu().begin(), PermissionModeOption::menu().end(),
            [&](const auto& item) { return item == entry; });
        EXPECT_EQ(offered, mode != PermissionMode::dontAsk) << toText(mode);
    }
    EXPECT_EQ(PermissionModeOption::menu().size(), allPermissionModes.size() - 1);
    EXPECT_EQ(PermissionModeOption::option(PermissionMode::dontAsk),
        (PermissionModeOption { PermissionMode::dontAsk, "Não perguntar", "Nega o que não está pré-aprovado", "nosign",
            "0" }));
}

TEST(PermissionModeOption, MenuOrderAndKeys)
{
    const std::vector<std::pair<std::string, std::string>> expected {
        { "auto", "Auto" }, { "default", "Manual" }, { "acceptEdits", "Accept edits" }, { "plan", "Plan" },
        { "bypassPermissions", "Bypass permissions" } };
    ASSERT_EQ(PermissionModeOption::menu().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = PermissionModeOption::menu()[i];
        EXPECT_EQ(toText(entry.mode), expected[i].first);
        EXPECT_EQ(entry.title, expected[i].second);
        // Keys are 1-based menu positions written as strings: menu index 0 has key "1" and index 4
        // has key "5".
        EXPECT_EQ(PermissionModeOption::option(std::to_string(i + 1)), entry);
    }
    EXPECT_EQ(PermissionModeOption::menu()[4].symbol, "exclamationmark.triangle");
    // Looking up by key finds only "1" to "5". Even "0", dontAsk's own key, finds nothing, and so
    // do an empty key, letters and multi-digit keys.
    for (std::string key : { "0", "6", "a", "", "11" })
        EXPECT_FALSE(PermissionModeOption::option(key)) << key;
}

} // namespace
} // namespace zephra
