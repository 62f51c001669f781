#pragma once

#include "ZephraAppKit/Terminal/ShellMarkScanner.h"
#include "ZephraAppKit/Terminal/TerminalState.h"
#include "ZephraAppKit/Terminal/TerminalText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// The bookkeeping of one tab: marks out of the output, the shown bytes in a
// bounded history, a state and the command records, and the keystrokes that
// tell an idle prompt from a half-typed line.
class TerminalLedger {
public:
    static constexpr std::size_t defaultHistoryLimit = 2097152;

    struct Event {
        struct Started {
            TerminalCommandRecord record;
            bool operator==(const Started&) const = default;
        };
        struct Finished {
            TerminalCommandRecord record;
            bool operator==(const Finished&) const = default;
        };
        struct ShellExited {
            std::optional<std::int32_t> status;
            bool operator==(const ShellExited&) const = default;
        };
        struct Prompt {
            bool operator==(const Prompt&) const = default;
        };
        std::variant<Started, Finished, ShellExited, Prompt> value;
        bool operator==(const Event&) const = default;
    };

    struct Received {
        std::string render;
        std::vector<Event> events;
    };

    explicit TerminalLedger(std::size_t historyLimit = defaultHistoryLimit, std::optional<std::string> nonce = std::nullopt,
        Clock now = defaultClock());

    Received receive(std::string_view chunk);
    void userTyped(std::string_view bytes);
    std::vector<Event> shellExited(std::optional<std::int32_t> status);

    std::optional<std::string> outputText(std::int64_t id) const;
    TerminalText::Tail tailText(std::size_t maxLines, std::size_t maxBytes) const;

    // The live history, oldest byte first. The history is kept whole: the
    // oldest bytes leave it on a character boundary, so it never starts with
    // the tail of a cut UTF-8 sequence.
    std::string_view history() const { return std::string_view(m_ring).substr(m_head); }
    const TerminalState& state() const { return m_state; }
    const std::vector<TerminalCommandRecord>& records() const { return m_records; }
    bool hasIntegration() const { return m_hasIntegration; }
    std::int64_t dropped() const { return m_dropped; }
    std::int64_t outputOffset() const { return m_dropped + static_cast<std::int64_t>(m_ring.size() - m_head); }

private:
    std::optional<Event> apply(const ShellMark& mark);
    void keep(std::string_view bytes);
    TerminalCommandRecord* record(std::int64_t id);
    const TerminalCommandRecord* record(std::int64_t id) const;
    void promptSeen();

    TerminalState m_state;
    std::vector<TerminalCommandRecord> m_records;
    bool m_hasIntegration = false;
    ShellMarkScanner m_scanner;
    bool m_typeahead = false;
    std::string m_ring;
    std::size_t m_head = 0;
    std::int64_t m_dropped = 0;
    std::size_t m_historyLimit;
    Clock m_now;
    std::int64_t m_nextID = 1;
};

} // namespace zephra
