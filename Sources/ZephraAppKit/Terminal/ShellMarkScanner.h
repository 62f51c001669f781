#pragma once

#include "ZephraAppKit/Terminal/ShellMark.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zephra {

// Splits a tab's raw output into runs of ordinary bytes and the marks that
// carry the tab's nonce. Every other byte, other escape sequences and marks
// of another nonce included, passes through unchanged and in order. A
// sequence cut by the end of a chunk is held back until its end arrives.
class ShellMarkScanner {
public:
    // Bytes held back never exceed this; a longer unterminated sequence is
    // released as text so that output never stalls behind it.
    static constexpr std::size_t maxPending = 65536;

    struct Piece {
        // Exactly one of them: never-empty bytes, or a mark.
        std::variant<std::string, ShellMark> value;
        static Piece bytes(std::string bytes) { return { std::move(bytes) }; }
        static Piece mark(ShellMark mark) { return { std::move(mark) }; }
        bool operator==(const Piece&) const = default;
    };

    // Without a nonce (a shell without our integration) every mark of the four
    // kinds counts.
    explicit ShellMarkScanner(std::optional<std::string> nonce = std::nullopt);

    std::vector<Piece> scan(std::string_view input);

    const std::string& pending() const { return m_pending; }
    const std::optional<std::string>& nonce() const { return m_nonce; }

    // (index after the terminator, index of its first byte), looked for from
    // `from` on: BEL, or ESC "\".
    static std::optional<std::pair<std::size_t, std::size_t>> terminator(std::string_view bytes, std::size_t from);
    static std::optional<ShellMark> mark(std::string_view payload, const std::optional<std::string>& nonce);
    // Strict standard base64 of UTF-8 text (invalid sequences become U+FFFD).
    static std::optional<std::string> decode(const std::optional<std::string>& field);

private:
    std::string m_pending;
    std::optional<std::string> m_nonce;
};

} // namespace zephra
