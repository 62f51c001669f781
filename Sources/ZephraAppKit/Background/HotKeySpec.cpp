/*
 * Converts one global hot key, a key code plus a modifier set, between three forms: display text
 * with symbols, stored text of modifier names followed by a decimal code, and the classic
 * event-manager bit mask. Display, storage and both mask conversions walk the same row table, so
 * every form lists the modifiers in the same order: control, option, shift, command. recorded
 * screens a captured key press before it becomes a spec, and messageOf turns a refusal into text.
 */
#include "ZephraAppKit/Background/HotKeySpec.h"

#include <charconv>

namespace zephra {

const std::array<HotKeySpec::ModifierRow, 4> HotKeySpec::ordered {{
    {Modifiers::control, "⌃", "control", 0x1000},
    {Modifiers::option, "⌥", "option", 0x0800},
    {Modifiers::shift, "⇧", "shift", 0x0200},
    {Modifiers::command, "⌘", "command", 0x0100},
}};

const HotKeySpec HotKeySpec::quickEntryDefault {49, {Modifiers::option}};

HotKeySpec::Modifiers HotKeySpec::Modifiers::fromCarbon(std::uint32_t mask)
{
    Modifiers result;
    // Each row's carbon bit sets that row's modifier bit. Mask bits that no row names are dropped,
    // so 0x1000 | 0x0001 gives control alone.
    for (const auto& row : ordered) {
        if (mask & row.carbon)
            result.raw |= row.modifier;
    }
    return result;
}

const char* HotKeySpec::messageOf(Problem problem)
{
    switch (problem) {
    case Problem::needsModifier:
        return "Use ⌘, ⌥ ou ⌃ na combinação.";
    case Problem::reservedKey:
        return "Esc não pode ser usado no atalho.";
    case Problem::onlyModifiers:
        return "Pressione uma tecla junto com os modificadores.";
    }
    // Reached only for a value outside the three enumerators, and gives an empty message.
    return "";
}

const std::set<std::uint16_t>& HotKeySpec::modifierKeyCodes()
{
    static const std::set<std::uint16_t> codes {54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    return codes;
}

const std::map<std::uint16_t, std::string>& HotKeySpec::keyNames()
{
    // The lambda builds the table once, on the first call. The function keys are added afterwards,
    // so the i-th code of functionKeys is named F(i+1): 122 becomes F1 and 111 becomes F12.
    static const std::map<std::uint16_t, std::string> names = [] {
        std::map<std::uint16_t, std::string> table {
            {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"},
            {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"}, {32, "U"},
            {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"},
            {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {25, "9"}, {26, "7"}, {28, "8"}, {29, "0"},
            {24, "="}, {27, "-"}, {30, "]"}, {33, "["}, {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"},
            {47, "."}, {50, "`"},
            {36, "↩"}, {48, "⇥"}, {49, "Espaço"}, {51, "⌫"}, {53, "⎋"}, {117, "⌦"}, {123, "←"}, {124, "→"},
            {125, "↓"}, {126, "↑"}, {115, "↖"}, {119, "↘"}, {116, "⇞"}, {121, "⇟"},
        };
        const std::uint16_t functionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
        for (int i = 0; i < 12; ++i)
            table[functionKeys[i]] = "F" + std::to_string(i + 1);
        return table;
    }();
    return names;
}

std::uint32_t HotKeySpec::carbonModifiers() const
{
    std::uint32_t mask = 0;
    for (const auto& row : ordered) {
        if (modifiers.contains(row.modifier))
            mask |= row.carbon;
    }
    return mask;
}

std::string HotKeySpec::display() const
{
    std::string text;
    for (const auto& row : ordered) {
        if (modifiers.contains(row.modifier))
            text += row.symbol;
    }
    auto name = keyNames().find(keyCode);
    // A code missing from the table falls back to its number, so command with code 10 shows as
    // ⌘tecla 10.
    text += name != keyNames().end() ? name->second : "tecla " + std::to_string(keyCode);
    return text;
}

std::string HotKeySpec::storage() const
{
    std::string text;
    for (const auto& row : ordered) {
        if (modifiers.contains(row.modifier))
            text += std::string(row.name) + "+";
    }
    // Each modifier name ends in + and the decimal code comes last, so control, shift and code 122
    // give control+shift+122.
    return text + std::to_string(keyCode);
}

std::optional<HotKeySpec> HotKeySpec::fromStorage(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        pieces.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // A single piece means no modifier was stored, and such text is refused.
    if (pieces.size() < 2)
        return std::nullopt;

    auto last = pieces.back();
    unsigned value = 0;
    auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), value);
    // The last piece must be all digits and fit in 16 bits. An empty piece, a sign, trailing text
    // or 70000 all yield none.
    if (last.empty() || error != std::errc() || end != last.data() + last.size() || value > 65535)
        return std::nullopt;

    HotKeySpec spec {static_cast<std::uint16_t>(value), {}};
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        bool known = false;
        for (const auto& row : ordered) {
            if (pieces[i] == row.name) {
                spec.modifiers.raw |= row.modifier;
                known = true;
            }
        }
        // Any piece that names no modifier rejects the whole text, including an empty piece from a
        // doubled +. A repeated name is accepted and just sets the same bit again.
        if (!known)
            return std::nullopt;
    }
    return spec;
}

std::variant<HotKeySpec, HotKeySpec::Problem> HotKeySpec::recorded(std::uint16_t keyCode, Modifiers modifiers)
{
    // The checks run in order: a lone modifier key is reported first, then the reserved key, then
    // the modifiers. Shift by itself is not enough, so shift with A gives needsModifier.
    if (modifierKeyCodes().contains(keyCode))
        return Problem::onlyModifiers;
    if (keyCode == 53)
        return Problem::reservedKey;
    if (modifiers.containsAny(Modifiers::control | Modifiers::option | Modifiers::command))
        return HotKeySpec {keyCode, modifiers};
    return Problem::needsModifier;
}

} // namespace zephra
