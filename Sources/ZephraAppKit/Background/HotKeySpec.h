#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// The global quick-entry hot key: one key, numbered as the classic desktop
// keyboard's virtual key codes (49 is the space bar), and the modifiers held.
// Stored in the preferences as "option+49"; shown as "⌥Espaço".
struct HotKeySpec {
    struct Modifiers {
        static constexpr int control = 1;
        static constexpr int option = 2;
        static constexpr int shift = 4;
        static constexpr int command = 8;

        int raw = 0; // bits outside the four count for equality only

        bool contains(int member) const { return (raw & member) == member; }
        bool containsAny(int members) const { return (raw & members) != 0; }
        // The modifiers named by a classic event-manager mask; other bits are ignored.
        static Modifiers fromCarbon(std::uint32_t mask);
        bool operator==(const Modifiers&) const = default;
    };

    struct ModifierRow {
        int modifier;
        const char* symbol;
        const char* name;
        std::uint32_t carbon;
    };
    // Their order is that of the display and of the stored form.
    static const std::array<ModifierRow, 4> ordered;

    enum class Problem { needsModifier, reservedKey, onlyModifiers };
    static const char* messageOf(Problem problem);

    std::uint16_t keyCode = 0;
    Modifiers modifiers;

    static const HotKeySpec quickEntryDefault; // option + space bar

    static const std::set<std::uint16_t>& modifierKeyCodes();
    static const std::map<std::uint16_t, std::string>& keyNames();

    std::uint32_t carbonModifiers() const;
    std::string display() const;
    std::string storage() const;
    static std::optional<HotKeySpec> fromStorage(std::string_view text);
    // Checks a key press captured by the settings' recorder.
    static std::variant<HotKeySpec, Problem> recorded(std::uint16_t keyCode, Modifiers modifiers);

    bool operator==(const HotKeySpec&) const = default;
};

} // namespace zephra
