/*
 * Tests the desktop service layer that runs the app's launch work once, merges the conversation
 * each window reports into a single focused value, and routes quick-entry and show requests.
 * report() updates the per-window focus, fires onSeen and focusedChanged when the merged value
 * moves, and passes it to the background services. beginLaunch() guards the one-time launch, which
 * includes hot-key registration. Dependencies lets a test supply its own background services, here
 * with a registrar that only counts.
 */
#include "ZephraAppKit/App/MacServices.h"

#include "ZephraAppKit/App/ChatHolder.h"
#include "ZephraAppKit/Background/ConversationRef.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zephra {
namespace {

TEST(MacServices, LaunchRunsOncePerProcess)
{
    MacServices services;
    int launches = 0;
    services.onLaunch = [&] { ++launches; };
    // Only the first call returns true and runs onLaunch; every later call returns false.
    EXPECT_TRUE(services.beginLaunch());
    EXPECT_FALSE(services.beginLaunch());
    EXPECT_FALSE(services.beginLaunch());
    EXPECT_EQ(launches, 1);
}

TEST(MacServices, TheFocusFollowsTheWindowsThatShowAConversation)
{
    MacServices services;
    std::vector<std::string> seen;
    services.onSeen = [&](const std::string& id) { seen.push_back(id); };
    int changes = 0;
    QObject::connect(&services, &MacServices::focusedChanged, [&] { ++changes; });

    // Each step gives a window, the conversation it now reports (none meaning it shows nothing),
    // and the focus expected afterwards.
    struct Step {
        std::string window;
        std::optional<std::string> focused;
        std::optional<std::string> expected;
    };
    // Trace: main shows a, so focus is a and a is seen. The detached window reports b, so focus
    // moves to b and b is seen. Its repeat changes nothing. When it drops b, focus falls back to
    // main's a, which is seen again. Main clearing leaves nothing, and the last repeat is silent.
    // That makes four changes and three sightings.
    const Step steps[] = {
        { "main", "a", "a" },
        { "detached-session-b", "b", "b" }, // two report: one of them, the same one every time
        { "detached-session-b", "b", "b" }, // the same report again marks nothing
        { "detached-session-b", std::nullopt, "a" },
        { "main", std::nullopt, std::nullopt },
        { "main", std::nullopt, std::nullopt },
    };
    for (const auto& step : steps) {
        services.report(step.window, step.focused);
        EXPECT_EQ(services.focused(), step.expected) << step.window;
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b", "a" }));
    EXPECT_EQ(changes, 4);
    // Once every window has reported no conversation, windowFocus keeps no entry for any of them.
    EXPECT_TRUE(services.windowFocus().empty());
}

TEST(MacServices, AnEmptyTextFromTheViewsMeansNoConversation)
{
    MacServices services;
    // This overload takes the QString values the views send.
    services.report(QString("main"), QString("s1"));
    EXPECT_EQ(services.focused(), "s1");
    services.report(QString("main"), QString());
    EXPECT_EQ(services.focused(), std::nullopt);
}

// Counts registrations into an int owned by the caller and returns a registered result with id 0
// on every call. It reports no key as reserved.
class CountingRegistrar final : public HotKeyRegistrar {
public:
    explicit CountingRegistrar(int& registrations)
        : m_registrations(registrations)
    {
    }
    HotKeyRegistration registerKey(const HotKeySpec&) override
    {
        ++m_registrations;
        return { HotKeyRegistration::Case::registered, 0 };
    }
    void unregister() override { }
    bool isReservedBySystem(const HotKeySpec&) override { return false; }

private:
    // A reference, so the count stays readable in the test after the background services take
    // ownership of the registrar.
    int& m_registrations;
};

TEST(MacServices, TheLaunchRegistersTheHotKeyOnceAndWindowReportsReachTheTracker)
{
    int registrations = 0;
    MacServices::Dependencies dependencies;
    // The factory receives the defaults and hooks the services would be built with, and swaps in
    // unavailable notifications and the counting registrar.
    dependencies.makeBackground = [&](std::shared_ptr<PreferencesStore> defaults, BackgroundServices::Hooks hooks) {
        return std::make_unique<BackgroundServices>(std::move(defaults), std::make_unique<UnavailableNotifications>(),
            std::make_unique<CountingRegistrar>(registrations), std::move(hooks));
    };
    MacServices services(std::move(dependencies));
    EXPECT_EQ(registrations, 0) << "nothing is grabbed before the launch";
    EXPECT_TRUE(services.beginLaunch());
    EXPECT_FALSE(services.beginLaunch());
    EXPECT_EQ(registrations, 1);
    // The single registration leaves the shortcut active, which places the hot-key grab inside
    // beginLaunch.
    EXPECT_TRUE(services.background().shortcut().isActive());

    services.report("main", std::optional<std::string>("s1"));
    // report reaches the background tracker with no onSeen or window action set.
    EXPECT_EQ(services.background().focused(), "s1");
    services.report("main", std::nullopt);
    EXPECT_EQ(services.background().focused(), std::nullopt);
}

TEST(MacServices, WithoutAnAccountQuickEntryOpensTheMainWindowAndKeepsTheDraft)
{
    ChatHolder chat;
    auto defaults = PreferencesStore::inMemory();
    // The first two dependencies stay null; only the chat holder and in-memory defaults are given.
    MacServices services({ nullptr, nullptr, &chat, defaults, {} });
    std::vector<std::string> windows;
    services.openWindow = [&](const std::string& scene, const std::optional<std::string>&) { windows.push_back(scene); };
    auto& quickEntry = services.background().quickEntry();

    quickEntry.setDraft(" \n ");
    services.background().sendQuickEntry();
    EXPECT_TRUE(windows.empty()) << "only blanks: nothing happens";

    quickEntry.setDraft("Capital do Peru?");
    services.background().sendQuickEntry();
    // With real text and no account, the send opens the main window, keeps the draft for later and
    // requests no conversation.
    EXPECT_EQ(windows, (std::vector<std::string> { "main" }));
    EXPECT_EQ(quickEntry.draft(), "Capital do Peru?");
    EXPECT_FALSE(chat.requested());
}

TEST(MacServices, ARequestToShowAConversationSwitchesTheMainWindowsMode)
{
    ChatHolder chat;
    auto defaults = PreferencesStore::inMemory();
    MacServices services({ nullptr, nullptr, &chat, defaults, {} });
    std::vector<WindowMode> modes;
    services.showMode = [&](WindowMode mode) { modes.push_back(mode); };

    // No window-opening action yet: only the mode changes.
    services.open(ConversationRef::studio("v-1"));
    services.open(ConversationRef::chat("c-1"));
    services.open(ConversationRef::code("s-1", "/srv/projeto"));
    EXPECT_EQ(modes, (std::vector { WindowMode::studio, WindowMode::chat, WindowMode::code }));
    // The last mode shown is also saved under windowModeKey as its lower-case name.
    EXPECT_EQ(defaults->string(windowModeKey), "code");
    EXPECT_FALSE(chat.requested()) << "no chat store: no conversation is requested";
}

} // namespace
} // namespace zephra
