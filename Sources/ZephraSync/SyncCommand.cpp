/*
 * Converts sync commands and their actions to and from JSON. An action is an object with exactly
 * one key, the case name, whose value holds that case's fields. A command wraps the action with
 * its counter, creation time and optional queue time. Encoding picks the name from the variant
 * index and fills the fields in payloadOf. Decoding finds the single known key and rebuilds the
 * matching alternative in caseOf, using the same index.
 */
#include "ZephraSync/SyncCommand.h"

#include "ZephraSync/SyncJSON.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <array>

namespace zephra {

namespace {

// The order must match the alternatives of CommandAction::Case. json() and caseOf both index this
// table by variant position, so reordering either side would mislabel actions.
constexpr std::array<std::string_view, 8> caseNames { "send", "approve", "deny", "answer", "stop", "newSession",
    "setModel", "setMode" };

// Writes only the fields of the active alternative. The final else branch covers SetMode, the
// eighth case.
JSONValue payloadOf(const CommandAction::Case& value)
{
    using A = CommandAction;
    return std::visit(
        [](const auto& action) -> JSONValue {
            using T = std::decay_t<decltype(action)>;
            JSONObject object;
            if constexpr (std::is_same_v<T, A::Send>) {
                object.set("text", action.text);
            } else if constexpr (std::is_same_v<T, A::Approve>) {
                object.set("requestID", action.requestID);
                object.set("always", action.always);
            } else if constexpr (std::is_same_v<T, A::Deny>) {
                object.set("requestID", action.requestID);
            } else if constexpr (std::is_same_v<T, A::Answer>) {
                object.set("questionID", action.questionID);
                // answers and turnID are written only when present. An absent option leaves no key
                // and decodes back to nullopt.
                if (action.answers) {
                    JSONObject answers;
                    for (const auto& [question, answer] : *action.answers)
                        answers.set(question, answer);
                    object.set("answers", JSONValue(std::move(answers)));
                }
            } else if constexpr (std::is_same_v<T, A::Stop>) {
                if (action.turnID)
                    object.set("turnID", *action.turnID);
            } else if constexpr (std::is_same_v<T, A::NewSession>) {
                object.set("projectPath", action.projectPath);
                object.set("prompt", action.prompt);
            } else if constexpr (std::is_same_v<T, A::SetModel>) {
                object.set("id", action.id);
            } else {
                object.set("mode", action.mode);
            }
            return JSONValue(std::move(object));
        },
        value);
}

// index always comes from a match in caseNames, so it is below 8, and default can only mean 7,
// SetMode.
CommandAction::Case caseOf(std::size_t index, const JSONValue& payload)
{
    using A = CommandAction;
    // The reader is labelled with the case name, for example CommandAction.approve, to give
    // context to its failure messages.
    const SyncJSON::Reader reader(payload, std::string("CommandAction.") + std::string(caseNames[index]));
    switch (index) {
    case 0:
        return A::Send { reader.string("text") };
    case 1:
        return A::Approve { reader.string("requestID"), reader.boolean("always") };
    case 2:
        return A::Deny { reader.string("requestID") };
    case 3: {
        A::Answer answer { reader.string("questionID"), std::nullopt };
        // answers must be an object whose members are all texts. Anything else is reported through
        // reader.fail on the answers field.
        if (const JSONValue* answers = reader.optional("answers")) {
            const auto* members = answers->asObject();
            if (!members)
                reader.fail("answers", "not an object");
            answer.answers.emplace();
            for (const auto& [question, text] : *members) {
                if (!text.asString())
                    reader.fail("answers", "an answer is not a text");
                (*answer.answers)[question] = *text.asString();
            }
        }
        return answer;
    }
    case 4:
        return A::Stop { reader.optionalString("turnID") };
    case 5:
        return A::NewSession { reader.string("projectPath"), reader.string("prompt") };
    case 6:
        return A::SetModel { reader.string("id") };
    default:
        return A::SetMode { reader.string("mode") };
    }
}

} // namespace

JSONValue CommandAction::json() const
{
    JSONObject object;
    object.set(std::string(caseNames[value.index()]), payloadOf(value));
    return JSONValue(std::move(object));
}

CommandAction CommandAction::fromJSON(const JSONValue& value)
{
    const auto* object = value.asObject();
    if (!object)
        throw JSONError("CommandAction: not an object");
    // Keys that match no case name are ignored, while two known keys or none are rejected. For
    // example, {"stop":{}, "x":1} decodes to Stop with no turnID, but {"send":…, "deny":…} throws.
    std::optional<std::size_t> found;
    const JSONValue* payload = nullptr;
    for (const auto& [key, member] : *object) {
        for (std::size_t i = 0; i < caseNames.size(); ++i) {
            if (key != caseNames[i])
                continue;
            if (found)
                throw JSONError("Invalid number of keys found, expected one.");
            found = i;
            payload = &member;
        }
    }
    if (!found)
        throw JSONError("Invalid number of keys found, expected one.");
    return { caseOf(*found, *payload) };
}

// Both times pass through wholeSecondFloor before they are stored. queuedAt stays empty when it is
// not given.
SyncCommand SyncCommand::make(std::uint64_t counter, Date madeAt, CommandAction action, std::optional<Date> queuedAt)
{
    return { counter, wholeSecondFloor(madeAt), std::move(action),
        queuedAt ? std::optional(wholeSecondFloor(*queuedAt)) : std::nullopt };
}

JSONValue SyncCommand::json() const
{
    JSONObject object;
    object.set("action", action.json());
    object.set("counter", counter);
    object.set("madeAt", SyncJSON::time(madeAt));
    // queuedAt is omitted when it is empty, which matches the optionalTime read in fromJSON.
    if (queuedAt)
        object.set("queuedAt", SyncJSON::time(*queuedAt));
    return JSONValue(std::move(object));
}

SyncCommand SyncCommand::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncCommand");
    SyncCommand command;
    command.counter = reader.uint64("counter");
    command.madeAt = reader.time("madeAt");
    // action is a required key. Its decoding errors come from CommandAction::fromJSON.
    command.action = CommandAction::fromJSON(reader.required("action"));
    command.queuedAt = reader.optionalTime("queuedAt");
    return command;
}

} // namespace zephra
