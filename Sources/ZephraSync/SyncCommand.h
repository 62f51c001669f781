#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace zephra {

// What the phone asks of a session (or, `newSession`, of the control
// channel). In JSON: an object with exactly one member named after the case.
struct CommandAction {
    struct Send {
        std::string text;
        bool operator==(const Send&) const = default;
    };
    struct Approve {
        std::string requestID;
        bool always = false;
        bool operator==(const Approve&) const = default;
    };
    struct Deny {
        std::string requestID;
        bool operator==(const Deny&) const = default;
    };
    struct Answer {
        std::string questionID;
        std::optional<std::map<std::string, std::string>> answers;
        bool operator==(const Answer&) const = default;
    };
    struct Stop {
        std::optional<std::string> turnID;
        bool operator==(const Stop&) const = default;
    };
    struct NewSession {
        std::string projectPath;
        std::string prompt;
        bool operator==(const NewSession&) const = default;
    };
    struct SetModel {
        std::string id;
        bool operator==(const SetModel&) const = default;
    };
    struct SetMode {
        std::string mode;
        bool operator==(const SetMode&) const = default;
    };
    using Case = std::variant<Send, Approve, Deny, Answer, Stop, NewSession, SetModel, SetMode>;

    Case value;

    bool operator==(const CommandAction&) const = default;
    JSONValue json() const;
    // Throws JSONError, with "Invalid number of keys found, expected one."
    // unless exactly one case member is present.
    static CommandAction fromJSON(const JSONValue& value);
};

// One phone command: the sender's counter, when it was made, the action and,
// for a command that waited on the phone, when it was queued.
struct SyncCommand {
    static constexpr double maxQueueAge = 86400;

    std::uint64_t counter = 0;
    Date madeAt;
    CommandAction action;
    std::optional<Date> queuedAt;

    // The dates are kept to the whole second below them.
    static SyncCommand make(std::uint64_t counter, Date madeAt, CommandAction action,
        std::optional<Date> queuedAt = std::nullopt);

    bool operator==(const SyncCommand&) const = default;
    JSONValue json() const;
    static SyncCommand fromJSON(const JSONValue& value);
};

} // namespace zephra
