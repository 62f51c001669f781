/*
 * Holds one parsed OSC 133 mark as a variant of four kinds. CommandStart carries the decoded
 * command line and directory, and CommandEnd the exit status. Each is optional because a mark may
 * lack them or carry values that fail to decode. The static helpers build each kind, and the
 * defaulted equality compares the kind and every field.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zephra {

// One OSC 133 mark of the shell integration, read out of a tab's output.
struct ShellMark {
    struct CommandStart {
        std::optional<std::string> command;
        std::optional<std::string> directory;
        bool operator==(const CommandStart&) const = default;
    };
    struct CommandEnd {
        // Absent when the mark has no status field or it is not a plain decimal that fits in 32
        // bits.
        std::optional<std::int32_t> exitStatus;
        bool operator==(const CommandEnd&) const = default;
    };
    struct PromptStart {
        bool operator==(const PromptStart&) const = default;
    };
    struct PromptEnd {
        bool operator==(const PromptEnd&) const = default;
    };

    std::variant<CommandStart, CommandEnd, PromptStart, PromptEnd> value;

    static ShellMark commandStart(std::optional<std::string> command, std::optional<std::string> directory)
    {
        return { CommandStart { std::move(command), std::move(directory) } };
    }
    static ShellMark commandEnd(std::optional<std::int32_t> status) { return { CommandEnd { status } }; }
    static ShellMark promptStart() { return { PromptStart {} }; }
    static ShellMark promptEnd() { return { PromptEnd {} }; }

    bool operator==(const ShellMark&) const = default;
};

} // namespace zephra
