/*
 * Checks SystemNotifications, which turns activity events and finished videos into LocalNotices
 * and posts them through a NotificationCenterClient. The fake centre answers its callbacks
 * synchronously and records permission reads, requests, posts and removals. Whether a notice is
 * posted depends on the stored switch, on whether it concerns what the user is already looking at,
 * and on the permission, which is read afresh for each notice and requested once while
 * undetermined.
 */
#include "ZephraAppKit/Background/SystemNotifications.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// A notification centre whose permission the test sets; records every call.
class FakeCenter final : public NotificationCenterClient {
public:
    NotificationPermission current = NotificationPermission::allowed;
    // Answer given by requestPermission, which also becomes the current permission.
    bool grants = true;
    // Number of currentPermission calls.
    int permissionReads = 0;
    int requests = 0;
    std::vector<LocalNotice> posted;
    std::vector<std::string> removed;

    void currentPermission(std::function<void(NotificationPermission)> done) override
    {
        ++permissionReads;
        done(current);
    }
    void requestPermission(std::function<void(bool)> done) override
    {
        ++requests;
        current = grants ? NotificationPermission::allowed : NotificationPermission::denied;
        done(grants);
    }
    void post(const LocalNotice& notice) override { posted.push_back(notice); }
    void removeDelivered(const std::string& thread) override { removed.push_back(thread); }
};

// Finished event for code session S-1 in "/p/app"; each test chooses the focus.
ActivityEvent finishedEvent(std::string title, bool focused = false)
{
    return {SessionAlert::finished(), ConversationRef::code("S-1", "/p/app"), std::move(title), focused};
}

// The title depends on the alert kind. The body quotes the conversation title trimmed at both ends
// with inner spacing kept, or a fallback name when it is blank. Approval bodies name the tool but
// not its command, and question bodies carry the text as given, newline included. The thread is
// the conversation id, S-1 or C-9.
TEST(SystemNotifications, NoticeWording)
{
    struct Case {
        ActivityEvent event;
        LocalNotice notice;
    };
    auto code = ConversationRef::code("S-1", "/p/app");
    const Case cases[] = {
        {finishedEvent("  Refatorar  o login \n"), {"Resposta pronta", "em «Refatorar  o login»", "S-1", LocalNotice::Category::finished, code}},
        {finishedEvent(" \n\t "), {"Resposta pronta", "em «Nova conversa»", "S-1", LocalNotice::Category::finished, code}},
        {{SessionAlert::attentionOf({"A", SessionAttention::Approval {"Bash", "rm -rf /"}}), code, "Deploy", false},
            {"Tessaly precisa de você", "«Deploy» espera sua aprovação: Bash", "S-1", LocalNotice::Category::attention, code}},
        {{SessionAlert::attentionOf({"Q", SessionAttention::Question {"Qual branch usar\nagora?"}}), ConversationRef::chat("C-9"), "", false},
            {"Tessaly precisa de você", "«Nova conversa» tem uma pergunta: Qual branch usar\nagora?", "C-9",
                LocalNotice::Category::attention, ConversationRef::chat("C-9")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemNotifications::notice(c.event), c.notice) << c.notice.body;
}

// Each case sends one finished event and one video. Both are dropped when the switch is off, or
// when the app is in front and the notice's own conversation is focused. A focused conversation
// with the app in the background still posts.
TEST(SystemNotifications, PostsUnlessSwitchedOffOrLookedAt)
{
    struct Case {
        const char* name;
        bool enabled;
        bool appActive;
        bool focused;
        bool posted;
    };
    const Case cases[] = {
        {"background, other conversation", true, false, false, true},
        {"background, this conversation", true, false, true, true},
        {"in front, other conversation", true, true, false, true},
        {"in front, this conversation", true, true, true, false},
        {"switched off", false, false, false, false},
    };
    for (const auto& c : cases) {
        FakeCenter center;
        SystemNotifications notifications(center, PreferencesStore::inMemory());
        notifications.setEnabled(c.enabled);
        notifications.handle(finishedEvent("T", c.focused), c.appActive);
        notifications.videoReady("V-1", "um gato", c.appActive, c.focused);
        EXPECT_EQ(center.posted.size(), c.posted ? 2U : 0U) << c.name;
        if (!c.posted)
            EXPECT_EQ(center.permissionReads, 0) << c.name; // the centre is not even asked
    }
}

// While permission is undetermined, the first notice requests it once; the second reads the
// now-settled permission and posts or drops accordingly.
TEST(SystemNotifications, AsksOnceWhileUndeterminedAndDropsWhenRefused)
{
    for (bool grants : {true, false}) {
        FakeCenter center;
        center.current = NotificationPermission::notDetermined;
        center.grants = grants;
        SystemNotifications notifications(center, PreferencesStore::inMemory());
        notifications.handle(finishedEvent("T"), false);
        notifications.handle(finishedEvent("T"), false);
        EXPECT_EQ(center.requests, 1);
        EXPECT_EQ(center.posted.size(), grants ? 2U : 0U);
        EXPECT_EQ(notifications.permission(), grants ? NotificationPermission::allowed : NotificationPermission::denied);
        EXPECT_EQ(center.permissionReads, 2); // every notice reads the permission again
    }
}

// The switch is read only as a boolean; the string "false" is not one, so the default of on stays.
TEST(SystemNotifications, SwitchIsStoredAndReadWithDefaults)
{
    struct Case {
        JSONObject stored;
        bool enabled;
    };
    const Case cases[] = {
        {{}, true},
        {JSONObject {{"systemNotifications", "false"}}, true},
        {JSONObject {{"systemNotifications", false}}, false},
    };
    for (const auto& c : cases) {
        FakeCenter center;
        SystemNotifications notifications(center, PreferencesStore::inMemory(c.stored));
        EXPECT_EQ(notifications.isEnabled(), c.enabled);
    }
    FakeCenter center;
    auto defaults = PreferencesStore::inMemory();
    SystemNotifications notifications(center, defaults);
    notifications.setEnabled(true);
    EXPECT_EQ(defaults->boolean("systemNotifications"), true); // written also when unchanged
}

// The video body keeps the first 80 user-perceived characters. The prompt alternates a 4-byte
// emoji with a letter plus combining accent taking 3 bytes, so 80 characters are 40 pairs of 7
// bytes, or 280 bytes. An empty prompt gives an empty body. Video notices point at a studio
// conversation, and opened() removes delivered notices of that thread.
TEST(SystemNotifications, VideoBodyIsTheFirst80CharactersAndOpeningClearsTheThread)
{
    FakeCenter center;
    SystemNotifications notifications(center, PreferencesStore::inMemory());
    std::string prompt;
    for (int i = 0; i < 100; ++i)
        prompt += i % 2 ? "e\u0301" : "\U0001F408"; // accented letters and emoji count as one character each
    notifications.videoReady("V-1", prompt, false, false);
    notifications.videoReady("V-2", "", false, false);
    ASSERT_EQ(center.posted.size(), 2U);
    EXPECT_EQ(center.posted[0].body, prompt.substr(0, 40 * (4 + 3)));
    EXPECT_EQ(center.posted[0].conversation, ConversationRef::studio("V-1"));
    EXPECT_EQ(center.posted[0].title, "Vídeo pronto");
    EXPECT_EQ(center.posted[1].body, "");
    notifications.opened("V-1");
    EXPECT_EQ(center.removed, (std::vector<std::string> {"V-1"}));
}

} // namespace
} // namespace zephra
