#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zephra {

// Raw texts of a closed enumeration, listed in case order: exact,
// case-sensitive matching; an unknown text gives nothing.
template<typename Enum, std::size_t N>
struct SyncEnumText {
    std::array<std::string_view, N> texts;

    std::string_view toText(Enum value) const { return texts[static_cast<std::size_t>(value)]; }
    std::optional<Enum> fromText(std::string_view text) const
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (texts[i] == text)
                return static_cast<Enum>(i);
        }
        return std::nullopt;
    }
};

} // namespace zephra
