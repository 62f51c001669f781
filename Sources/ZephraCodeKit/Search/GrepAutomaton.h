#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephra {

// A lazily built deterministic automaton that decides, for a line made only
// of ASCII bytes, whether an ICU regular expression finds a match in it, with
// ICU's meaning of every construct it accepts: literals, ".", bracket
// classes, the class escapes, groups, alternatives, repetition, "^", "$",
// "\b" and "\B", with or without case-insensitivity. Patterns beyond that
// (back references, look-arounds, properties, anything outside ASCII) are
// not compiled, and lines outside ASCII are left to ICU.
class GrepAutomaton {
public:
    // Per-thread cache of the states built so far.
    class Cache {
    public:
        Cache() = default;

    private:
        friend class GrepAutomaton;
        std::vector<std::vector<std::uint64_t>> sets; // active positions per state
        std::vector<std::uint8_t> flags;              // per state: previous byte was a word byte; nothing read yet
        std::vector<std::int32_t> next;               // 128 per state: next state, or unknown / match
        std::vector<std::int8_t> acceptsAtEnd;        // per state: -1 unknown
        std::unordered_map<std::string, std::int32_t> index;
    };

    // Nothing when the pattern uses anything outside the supported subset.
    static std::unique_ptr<GrepAutomaton> compile(std::string_view pattern, bool caseInsensitive);

    // Whether the line holds a match; nothing when it has a byte outside ASCII.
    std::optional<bool> matches(std::string_view line, Cache& cache) const;

    struct Edge {
        std::uint32_t to;
        std::uint8_t assertions;
    };

private:
    GrepAutomaton() = default;

    struct Context;
    bool satisfied(std::uint8_t assertions, const Context& context) const;
    bool accepts(const std::vector<std::uint64_t>& set, const Context& context) const;
    std::vector<std::uint64_t> step(const std::vector<std::uint64_t>& set, unsigned char byte, const Context& context) const;
    std::int32_t stateFor(std::vector<std::uint64_t> set, std::uint8_t flags, Cache& cache) const;
    std::int32_t transition(std::int32_t state, unsigned char byte, Cache& cache) const;
    bool acceptsAtEnd(std::int32_t state, Cache& cache) const;
    bool slowEnding(std::int32_t state, unsigned char terminator, Cache& cache) const;

    std::vector<std::uint64_t> m_classes[2]; // per position, bytes 0-63 and 64-127
    std::vector<std::vector<Edge>> m_follow;
    std::vector<Edge> m_first;
    std::vector<std::vector<std::uint8_t>> m_final; // per position, the assertion sets after which a match may end
    std::vector<std::uint8_t> m_empty;              // assertion sets under which the empty text matches
    bool m_usesLineEnd = false;
    std::size_t m_words = 0; // 64-bit words per position set
};

} // namespace zephra
