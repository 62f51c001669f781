#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zephra {

// A tab's state as its marks, its keystrokes and its shell's end show it.
struct TerminalState {
    enum class Kind { starting, idle, typing, running, exited };
    Kind kind = Kind::starting;
    std::int64_t record = 0; // running: the running record's id
    std::optional<std::int32_t> exitStatus; // exited

    static TerminalState starting() { return {}; }
    static TerminalState idle() { return { Kind::idle, 0, std::nullopt }; }
    static TerminalState typing() { return { Kind::typing, 0, std::nullopt }; }
    static TerminalState running(std::int64_t record) { return { Kind::running, record, std::nullopt }; }
    static TerminalState exited(std::optional<std::int32_t> status) { return { Kind::exited, 0, status }; }

    bool is(Kind k) const { return kind == k; }
    bool operator==(const TerminalState&) const = default;
};

// One command seen through the marks.
struct TerminalCommandRecord {
    std::int64_t id = 0;
    std::string command;
    std::optional<std::string> directory;
    Date startedAt;
    std::optional<Date> endedAt;
    std::optional<std::int32_t> exitCode;
    bool interruptedByUser = false;
    std::int64_t outputStart = 0;
    std::optional<std::int64_t> outputEnd;
    bool operator==(const TerminalCommandRecord&) const = default;
};

} // namespace zephra
