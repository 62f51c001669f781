#pragma once

#include <optional>
#include <string>
#include <variant>

namespace zephra {

// What a conversation waits for: a pending approval or question.
struct SessionAttention {
    struct Approval {
        std::string tool;
        std::string detail; // what the call would do
        bool operator==(const Approval&) const = default;
    };
    struct Question {
        std::string text;
        bool operator==(const Question&) const = default;
    };
    using Kind = std::variant<Approval, Question>;

    // The pending request's id; for a code session its UUID in upper case.
    std::string id;
    Kind kind;

    bool operator==(const SessionAttention&) const = default;
};

// One alert of one conversation: it newly waits for the user, or it stopped working.
struct SessionAlert {
    enum class Case { attention, finished };

    Case kind = Case::finished;
    std::optional<SessionAttention> attention; // set exactly when `kind` is attention

    static SessionAlert attentionOf(SessionAttention value) { return {Case::attention, std::move(value)}; }
    static SessionAlert finished() { return {Case::finished, std::nullopt}; }

    bool operator==(const SessionAlert&) const = default;
};

} // namespace zephra
