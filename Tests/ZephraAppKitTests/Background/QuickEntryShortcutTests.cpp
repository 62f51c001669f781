/*
 * Checks the quick-entry shortcut against a fake registrar. The tests cover how it reads its
 * combination and on/off switch from preferences, falling back when values are wrong, and what
 * status and warning start() leaves behind. They also cover how change(), setEnabled() and
 * refuse() keep the registrar, the stored preference and the warning in step. Each test builds a
 * QuickEntryShortcut over an in-memory PreferencesStore, and nothing registers until start() is
 * called. The tests then read the fake's held key and its call log to see what the shortcut
 * actually asked for.
 */
#include "ZephraAppKit/Background/QuickEntryShortcut.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

#include <set>

namespace zephra {
namespace {

using M = HotKeySpec::Modifiers;
using Case = QuickEntryShortcut::Status::Case;

// Holds keys as a desktop would: some combinations belong to other programs
// or to the desktop itself.
class FakeRegistrar final : public HotKeyRegistrar {
public:
    // Storage strings that registerKey answers as taken. They are compared with spec.storage(), so
    // entries are written in that form, such as "option+49".
    std::set<std::string> takenByOthers;
    // Storage strings that isReservedBySystem reports; registerKey itself never refuses these, so
    // the call log shows whether the shortcut checked the reservation before registering.
    std::set<std::string> reservedBySystem;
    // The combination the fake currently holds; nullopt after unregister or after a refused
    // registration.
    std::optional<HotKeySpec> held;
    // Every spec passed to registerKey in call order, refused ones included.
    std::vector<std::string> registerCalls;

    // Logs the call and drops any held key before deciding, so after a taken answer nothing is
    // held until the shortcut registers again.
    HotKeyRegistration registerKey(const HotKeySpec& spec) override
    {
        registerCalls.push_back(spec.storage());
        held.reset();
        if (takenByOthers.contains(spec.storage()))
            return {HotKeyRegistration::Case::taken, 0};
        held = spec;
        return {HotKeyRegistration::Case::registered, 0};
    }
    void unregister() override { held.reset(); }
    bool isReservedBySystem(const HotKeySpec& spec) override { return reservedBySystem.contains(spec.storage()); }
};

// Combinations the change tests switch to; their storage strings are "command+49" and
// "control+40", as the fake's sets and the stored preference show.
const HotKeySpec commandSpace {49, {M::command}};
const HotKeySpec controlK {40, {M::control}};

// Construction reads both preferences but registers nothing and reports off. The cases show that a
// value of the wrong type, or a combination string the parser rejects such as "Option+49", falls
// back to the default combination and to enabled.
TEST(QuickEntryShortcut, ReadsItsPreferencesWithDefaults)
{
    struct Stored {
        JSONObject values;
        HotKeySpec spec;
        bool enabled;
    };
    const Stored cases[] = {
        {{}, HotKeySpec::quickEntryDefault, true},
        {JSONObject {{"quickEntry.hotKey", "control+40"}, {"quickEntry.hotKeyEnabled", false}}, controlK, false},
        {JSONObject {{"quickEntry.hotKey", "Option+49"}, {"quickEntry.hotKeyEnabled", "no"}}, HotKeySpec::quickEntryDefault, true},
        {JSONObject {{"quickEntry.hotKey", 49}}, HotKeySpec::quickEntryDefault, true},
    };
    for (const auto& c : cases) {
        FakeRegistrar registrar;
        QuickEntryShortcut shortcut(registrar, PreferencesStore::inMemory(c.values));
        EXPECT_EQ(shortcut.spec(), c.spec);
        EXPECT_EQ(shortcut.isEnabled(), c.enabled);
        EXPECT_EQ(shortcut.status().kind, Case::off);
        EXPECT_TRUE(registrar.registerCalls.empty());
    }
}

// With the default combination, start() checks the system reservation first: a reserved key yields
// systemReserved without any registerKey call, while the free and taken cases each make exactly
// one call.
TEST(QuickEntryShortcut, StartGivesTheRegistrationStatusAndItsWarning)
{
    struct Row {
        const char* name;
        bool taken;
        bool reserved;
        Case status;
        std::optional<std::string> warning;
    };
    const Row rows[] = {
        {"free", false, false, Case::active, std::nullopt},
        {"taken", true, false, Case::taken,
            "⌥Espaço já é usado por outro app. Escolha outra combinação; a Tessaly segue funcionando sem atalho."},
        {"reserved", false, true, Case::systemReserved,
            "⌥Espaço é um atalho do sistema (Configurações › Teclado › Atalhos). Escolha outra combinação."},
    };
    for (const auto& row : rows) {
        FakeRegistrar registrar;
        if (row.taken)
            registrar.takenByOthers.insert("option+49");
        if (row.reserved)
            registrar.reservedBySystem.insert("option+49");
        QuickEntryShortcut shortcut(registrar, PreferencesStore::inMemory());
        shortcut.start();
        EXPECT_EQ(shortcut.status().kind, row.status) << row.name;
        EXPECT_EQ(shortcut.warning(), row.warning) << row.name;
        EXPECT_EQ(registrar.registerCalls.size(), row.reserved ? 0U : 1U) << row.name;
    }
}

// A change to a combination another program holds is refused without losing the working key. The
// spec and stored preference stay at the default, the default is held again and stays active, and
// the warning names both combinations. The next, successful change clears the warning, stores
// "control+40" and holds it.
TEST(QuickEntryShortcut, ARefusedChangeKeepsTheWorkingKey)
{
    FakeRegistrar registrar;
    registrar.takenByOthers.insert("command+49");
    auto defaults = PreferencesStore::inMemory();
    QuickEntryShortcut shortcut(registrar, defaults);
    shortcut.start();
    shortcut.change(commandSpace);
    EXPECT_EQ(shortcut.spec(), HotKeySpec::quickEntryDefault);
    EXPECT_EQ(defaults->string("quickEntry.hotKey"), std::nullopt);
    EXPECT_EQ(shortcut.status().kind, Case::active);
    EXPECT_EQ(registrar.held, HotKeySpec::quickEntryDefault);
    EXPECT_EQ(shortcut.warning(), "⌘Espaço já é usado por outro app. O atalho continua ⌥Espaço.");

    // A working change clears the text and stores the new combination.
    shortcut.change(controlK);
    EXPECT_EQ(shortcut.warning(), std::nullopt);
    EXPECT_EQ(defaults->string("quickEntry.hotKey"), "control+40");
    EXPECT_EQ(registrar.held, controlK);
}

// When start() already failed because the default is taken, a refused change has no working key to
// keep. The new combination is adopted and stored anyway, the status stays taken, nothing is held,
// and the warning uses the no-shortcut wording.
TEST(QuickEntryShortcut, ARefusedChangeFromABrokenKeyStoresTheNewOne)
{
    FakeRegistrar registrar;
    registrar.takenByOthers = {"option+49", "command+49"};
    auto defaults = PreferencesStore::inMemory();
    QuickEntryShortcut shortcut(registrar, defaults);
    shortcut.start();
    shortcut.change(commandSpace);
    EXPECT_EQ(shortcut.spec(), commandSpace);
    EXPECT_EQ(defaults->string("quickEntry.hotKey"), "command+49");
    EXPECT_EQ(shortcut.status().kind, Case::taken);
    EXPECT_EQ(registrar.held, std::nullopt);
    EXPECT_EQ(shortcut.warning(),
        "⌘Espaço já é usado por outro app. Escolha outra combinação; a Tessaly segue funcionando sem atalho.");
}

// Clearing the log after start() isolates change(): the reserved combination is never offered to
// registerKey, and the only call re-registers "option+49".
TEST(QuickEntryShortcut, AReservedCombinationIsNeverRegistered)
{
    FakeRegistrar registrar;
    registrar.reservedBySystem.insert("command+49");
    QuickEntryShortcut shortcut(registrar, PreferencesStore::inMemory());
    shortcut.start();
    registrar.registerCalls.clear();
    shortcut.change(commandSpace);
    EXPECT_EQ(registrar.registerCalls, (std::vector<std::string> {"option+49"}));
    EXPECT_EQ(shortcut.warning(), "⌘Espaço é um atalho do sistema. O atalho continua ⌥Espaço.");
}

// Switching off unregisters, stores false and leaves no warning. A change while off is stored
// without any registerKey call, and switching on registers the stored combination, here
// control+40.
TEST(QuickEntryShortcut, SwitchedOffItStoresWithoutRegisteringAndOnAgainRegisters)
{
    FakeRegistrar registrar;
    auto defaults = PreferencesStore::inMemory();
    QuickEntryShortcut shortcut(registrar, defaults);
    shortcut.start();
    shortcut.setEnabled(false);
    EXPECT_EQ(shortcut.status().kind, Case::off);
    EXPECT_EQ(registrar.held, std::nullopt);
    EXPECT_EQ(defaults->boolean("quickEntry.hotKeyEnabled"), false);
    EXPECT_EQ(shortcut.warning(), std::nullopt);

    registrar.registerCalls.clear();
    shortcut.change(controlK);
    EXPECT_TRUE(registrar.registerCalls.empty());
    EXPECT_EQ(defaults->string("quickEntry.hotKey"), "control+40");
    shortcut.setEnabled(true);
    EXPECT_EQ(registrar.held, controlK);
    EXPECT_EQ(shortcut.status().kind, Case::active);
}

// refuse() shows a problem reported by the key recorder as a warning while the active registration
// stays as it was; the next start() clears the warning.
TEST(QuickEntryShortcut, RecorderProblemsShowUntilTheNextStart)
{
    FakeRegistrar registrar;
    QuickEntryShortcut shortcut(registrar, PreferencesStore::inMemory());
    shortcut.start();
    shortcut.refuse(HotKeySpec::Problem::reservedKey);
    EXPECT_EQ(shortcut.warning(), "Esc não pode ser usado no atalho.");
    EXPECT_EQ(shortcut.status().kind, Case::active);
    shortcut.start();
    EXPECT_EQ(shortcut.warning(), std::nullopt);
}

} // namespace
} // namespace zephra
