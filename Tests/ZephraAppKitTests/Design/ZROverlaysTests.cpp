/*
 * Drives ZROverlays, which holds the toast, the confirmation-card queue and the context menu,
 * through a hand-moved clock and a settable key window. ManualClock gives ZROverlays a scheduler
 * whose timers fire only inside advance, so each test decides exactly when time passes. Fixture
 * wires that scheduler and the optional key window into one overlays object. The tests cover:
 * toast expiry counted from the latest show; queued cards running only on a true resolve;
 * registered windows deciding where overlays attach; closing a window dropping its overlays;
 * keyboard choice in menus; and signals only on real changes.
 */
#include "ZephraAppKit/Design/ZROverlays.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace zephra;

namespace {

// A clock the test moves by hand: timers fire when it passes their time.
class ManualClock {
public:
    ZROverlays::Scheduler scheduler()
    {
        // Each scheduled call records its due time and returns a canceller. The shared pointer
        // lets that canceller reach the same timer the clock's list holds.
        return [this](double seconds, std::function<void()> fire) -> std::function<void()> {
            auto timer = std::make_shared<Timer>(Timer { m_now + seconds, std::move(fire), false });
            m_timers.push_back(timer);
            // Cancelling only flags the timer, and advance skips flagged timers.
            return [timer] { timer->cancelled = true; };
        };
    }

    void advance(double seconds)
    {
        m_now += seconds;
        // Iterates a copy because a firing callback may schedule new timers, and push_back could
        // then invalidate iterators into m_timers. Timers added during this pass wait for the next
        // advance.
        auto timers = m_timers;
        for (const auto& timer : timers) {
            // The 1e-9 slack lets a sum of advances land on its deadline despite floating-point
            // rounding.
            if (!timer->cancelled && !timer->fired && timer->due <= m_now + 1e-9) {
                // The timer is marked before its callback runs, so a re-entrant advance from
                // inside fire cannot run it twice.
                timer->fired = true;
                timer->fire();
            }
        }
    }

private:
    struct Timer {
        double due;
        std::function<void()> fire;
        bool cancelled;
        bool fired = false;
    };
    double m_now = 0;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

struct Fixture {
    ManualClock clock;
    std::optional<int> keyWindow;
    // Declared after clock and keyWindow, so both exist before overlays is built. The lambda reads
    // keyWindow on every call, so tests can change it later.
    ZROverlays overlays { clock.scheduler(), [this] { return keyWindow; } };
};

} // namespace

TEST(ZROverlays, ToastGoesAwayTwoAndAHalfSecondsAfterTheLatestShow)
{
    Fixture f;
    f.overlays.show(std::string("Copiado"), std::string("checkmark.circle.fill"));
    auto first = f.overlays.toast()->id;
    f.clock.advance(1);
    f.overlays.show(std::string("Conversa apagada"), std::string("trash"));
    ASSERT_TRUE(f.overlays.toast());
    EXPECT_NE(f.overlays.toast()->id, first);
    EXPECT_EQ(f.overlays.toast()->text, "Conversa apagada");
    // This is 2.5 s after the first show but only 1.5 s after the second, so the toast stays:
    // expiry counts from the latest show.
    f.clock.advance(1.5); // 2.5 s after the first call
    EXPECT_TRUE(f.overlays.toast());
    // Now 2.5 s have passed since the second show, so the toast is gone.
    f.clock.advance(1.0);
    EXPECT_FALSE(f.overlays.toast());
}

TEST(ZROverlays, ConfirmationsQueueInOrderAndAnswerOnce)
{
    Fixture f;
    std::vector<std::string> ran;
    // Each action records its card's name, so the vector shows which cards ran and in what order.
    for (const char* name : { "first", "second", "third" })
        f.overlays.confirm(name, "", "Apagar", true, [&ran, name] { ran.push_back(name); });
    EXPECT_EQ(f.overlays.confirmation()->title, "first");
    EXPECT_EQ(f.overlays.waitingCount(), 2u);

    // A true resolve runs the shown card's action and brings the next card forward. A false
    // resolve drops the card without running it.
    f.overlays.resolve(true);
    EXPECT_EQ(ran, (std::vector<std::string> { "first" }));
    EXPECT_EQ(f.overlays.confirmation()->title, "second");
    f.overlays.resolve(false);
    EXPECT_EQ(ran, (std::vector<std::string> { "first" }));
    EXPECT_EQ(f.overlays.confirmation()->title, "third");
    f.overlays.resolve(true);
    f.overlays.resolve(true); // nothing shown: nothing runs again
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "third" }));
    EXPECT_FALSE(f.overlays.confirmation());
}

TEST(ZROverlays, ConfirmFromInsideAnActionQueuesBehindTheNextCard)
{
    Fixture f;
    // The first card's action queues a new card while it runs. That card lands behind "second",
    // which was already waiting.
    f.overlays.confirm("first", "", "OK", false, [&] { f.overlays.confirm("from action", "", "OK", false, {}); });
    f.overlays.confirm("second", "", "OK", false, {});
    f.overlays.resolve(true);
    EXPECT_EQ(f.overlays.confirmation()->title, "second");
    EXPECT_EQ(f.overlays.waitingCount(), 1u);
    f.overlays.resolve(false);
    EXPECT_EQ(f.overlays.confirmation()->title, "from action");
}

TEST(ZROverlays, TargetIsTheKeyWindowOnlyWhenItHasALayer)
{
    Fixture f;
    f.keyWindow = 3;
    f.overlays.show(std::string("a"), std::string("trash"));
    // Key window 3 has no layer yet, so the toast gets no window.
    EXPECT_EQ(f.overlays.toast()->window, std::nullopt);
    f.overlays.registerWindow(3);
    // Registering the same window twice keeps a single layer.
    f.overlays.registerWindow(3);
    EXPECT_EQ(f.overlays.layers().size(), 1u);
    f.overlays.confirm("card", "", "OK", false, {});
    EXPECT_EQ(f.overlays.confirmation()->window, 3);
    f.overlays.showMenu({ 10, 20 }, 9, {}); // window 9 has no layer: the key window
    EXPECT_EQ(f.overlays.menu()->window, 3);
    f.keyWindow.reset();
    // With neither a key window nor a requested window, the menu has no window.
    f.overlays.showMenu({ 10, 20 }, std::nullopt, {});
    EXPECT_EQ(f.overlays.menu()->window, std::nullopt);
}

TEST(ZROverlays, ClosingAWindowClosesItsCardAndMenuButNotTheToast)
{
    Fixture f;
    f.overlays.registerWindow(1);
    f.overlays.registerWindow(2);
    f.keyWindow = 1;
    bool ran = false;
    f.overlays.confirm("in one", "", "OK", false, [&] { ran = true; });
    f.overlays.show(std::string("toast"), std::string("trash"));
    f.overlays.showMenu({ 1, 1 }, 1, {});
    f.keyWindow = 2;
    f.overlays.confirm("in two", "", "OK", false, {});

    // Closing window 1 drops its card without running its action and closes its menu, and the card
    // for window 2 comes forward. The toast stays.
    f.overlays.unregisterWindow(1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(f.overlays.confirmation()->title, "in two");
    EXPECT_FALSE(f.overlays.menu());
    EXPECT_TRUE(f.overlays.toast());
    f.overlays.unregisterWindow(7); // not registered: nothing changes
    EXPECT_EQ(f.overlays.confirmation()->title, "in two");
}

TEST(ZROverlays, QueuedCardsOfAClosedWindowAreSkipped)
{
    Fixture f;
    f.overlays.registerWindow(1);
    f.overlays.registerWindow(2);
    f.keyWindow = 1;
    f.overlays.confirm("shown in one", "", "OK", false, {});
    f.keyWindow = 2;
    bool skippedRan = false;
    f.overlays.confirm("queued for two", "", "OK", false, [&] { skippedRan = true; });
    f.keyWindow.reset();
    // With no key window, this card belongs to no window, so no window closing removes it.
    f.overlays.confirm("queued for every window", "", "OK", false, {});

    f.overlays.unregisterWindow(2); // window two closes while its card waits
    // Resolving the first card passes over the card for the closed window 2, without running its
    // action.
    f.overlays.resolve(false);
    ASSERT_TRUE(f.overlays.confirmation());
    EXPECT_EQ(f.overlays.confirmation()->title, "queued for every window");
    f.overlays.resolve(true);
    EXPECT_FALSE(skippedRan);
    EXPECT_FALSE(f.overlays.confirmation());
}

TEST(ZROverlays, MenuChoiceClosesThenActsAndKeysMatchOneLetter)
{
    Fixture f;
    std::vector<std::string> ran;
    // Builds an item whose action checks that the menu is already closed and then records its
    // title.
    auto item = [&](std::string title, std::optional<std::string> shortcut, bool enabled = true) {
        ZROverlays::MenuItem entry;
        entry.title = title;
        entry.shortcut = std::move(shortcut);
        entry.enabled = enabled;
        entry.action = [&ran, title, &f] {
            EXPECT_FALSE(f.overlays.menu()); // the menu is closed before the action runs
            ran.push_back(title);
        };
        return entry;
    };
    ZROverlays::MenuItem parent = item("Mover", std::nullopt);
    parent.children = ZROverlays::MenuEntries { item("Norte", "n"), item("Sul", "s") };
    // The rows are: 0 Renomear, 1 separator, 2 Novo, 3 Mover with two children, 4 disabled, 5 a
    // two-letter shortcut, 6 a digit shortcut.
    ZROverlays::MenuEntries entries { item("Renomear", "R"), std::nullopt, item("Novo", "N"), parent,
        item("Desativado", "D", false), item("Dois", "ab"), item("Digito", "1") };

    f.overlays.showMenu({ 0, 0 }, std::nullopt, entries);
    // Keys match shortcuts ignoring case, as "n" reaching "N" and "S" reaching "s" show below.
    // Even so, the disabled item, the two-letter shortcut and the digit shortcut all choose
    // nothing.
    EXPECT_FALSE(f.overlays.chooseByKey("d"));
    EXPECT_FALSE(f.overlays.chooseByKey("a"));
    EXPECT_FALSE(f.overlays.chooseByKey("1"));
    EXPECT_FALSE(f.overlays.chooseByKey("s")); // submenu not open
    // The second argument is the row of the open submenu. With row 3 open, "n" still picks the
    // top-level Novo over the submenu's Norte.
    EXPECT_TRUE(f.overlays.chooseByKey("n", 3)); // top level wins over the submenu
    EXPECT_EQ(ran, (std::vector<std::string> { "Novo" }));
    EXPECT_FALSE(f.overlays.menu());

    f.overlays.showMenu({ 0, 0 }, std::nullopt, entries);
    EXPECT_TRUE(f.overlays.chooseByKey("S", 3));
    f.overlays.showMenu({ 0, 0 }, std::nullopt, entries);
    // Reads the menu's id from its exposed value. chooseMenuItem ignores ids that belong to other
    // menus.
    QString id = f.overlays.menuValue().toMap().value("id").toString();
    f.overlays.chooseMenuItem(id, 3); // has children: nothing
    f.overlays.chooseMenuItem(id, 4); // disabled: nothing
    f.overlays.chooseMenuItem(id, 1); // separator: nothing
    EXPECT_TRUE(f.overlays.menu());
    f.overlays.chooseMenuItem("another menu", 0);
    EXPECT_TRUE(f.overlays.menu());
    // Row 3, child 0 runs Norte, the last entry recorded.
    f.overlays.chooseMenuItem(id, 3, 0);
    EXPECT_EQ(ran, (std::vector<std::string> { "Novo", "Sul", "Norte" }));
}

TEST(ZROverlays, NotifiesOnlyOnRealToastChanges)
{
    Fixture f;
    QSignalSpy toastSpy(&f.overlays, &ZROverlays::toastChanged);
    QSignalSpy cardSpy(&f.overlays, &ZROverlays::confirmationChanged);
    f.overlays.resolve(false);
    f.overlays.show(std::string("a"), std::string("trash"));
    EXPECT_EQ(toastSpy.count(), 1);
    f.clock.advance(2.5);
    // The first signal came from showing the toast, and this second one from the 2.5 s timer
    // clearing it.
    EXPECT_EQ(toastSpy.count(), 2);
    f.overlays.confirm("card", "", "OK", false, {});
    f.overlays.confirm("queued", "", "OK", false, {});
    EXPECT_EQ(cardSpy.count(), 2); // the empty resolve and the first card; the queued one is silent
}
