/*
 * Checks the JSON form of SyncCommand. Each CommandAction case must encode through SyncJSON with
 * sorted keys and decode back to the same action, and the decoder must refuse malformed actions
 * and fields. The encoded helper wraps one action in a command with counter 7 and a fractional
 * madeAt, optionally with a queuedAt.
 */
#include "ZephraSync/SyncCommand.h"
#include "ZephraSync/SyncJSON.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

std::string encoded(CommandAction::Case action, std::optional<Date> queuedAt = std::nullopt)
{
    // madeAt 100.7 encodes as 100, so times are cut to whole seconds, not rounded.
    return SyncJSON::encode(SyncCommand::make(7, Date::fromUnixSeconds(100.7), { std::move(action) }, queuedAt).json());
}

} // namespace

TEST(SyncCommand, EachActionHasItsJSONForm)
{
    using A = CommandAction;
    struct Case {
        A::Case action;
        const char* json;
    };
    // The expected strings show members in sorted order, an empty case encoding as {}, an absent
    // answers member left out, and the slash in /p escaped.
    const Case cases[] = {
        { A::Send { "" }, R"({"action":{"send":{"text":""}},"counter":7,"madeAt":100})" },
        { A::Approve { "R", false }, R"({"action":{"approve":{"always":false,"requestID":"R"}},"counter":7,"madeAt":100})" },
        { A::Deny { "R" }, R"({"action":{"deny":{"requestID":"R"}},"counter":7,"madeAt":100})" },
        { A::Answer { "Q", std::nullopt }, R"({"action":{"answer":{"questionID":"Q"}},"counter":7,"madeAt":100})" },
        { A::Stop {}, R"({"action":{"stop":{}},"counter":7,"madeAt":100})" },
        { A::NewSession { "/p", "oi" }, R"({"action":{"newSession":{"projectPath":"\/p","prompt":"oi"}},"counter":7,"madeAt":100})" },
        { A::SetModel { "m" }, R"({"action":{"setModel":{"id":"m"}},"counter":7,"madeAt":100})" },
        { A::SetMode { "plan" }, R"({"action":{"setMode":{"mode":"plan"}},"counter":7,"madeAt":100})" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(c.action), c.json);
        EXPECT_EQ(SyncJSON::decode<SyncCommand>(c.json).action, CommandAction { c.action }) << c.json;
    }
    // queuedAt appears only when given and is cut like madeAt: 50.9 becomes 50.
    EXPECT_EQ(encoded(A::Stop {}, Date::fromUnixSeconds(50.9)), R"({"action":{"stop":{}},"counter":7,"madeAt":100,"queuedAt":50})");
}

TEST(SyncCommand, DecodingRefusesAnythingButExactlyOneKnownCase)
{
    struct Case {
        const char* action;
        bool decodes;
    };
    // Unknown members beside the one case are ignored. Unknown or doubled cases, a null case, a
    // missing member such as always, and non-string answer values are refused.
    const Case cases[] = {
        { R"({"send":{"text":"a"},"other":1})", true },
        { R"({"teleport":{}})", false },
        { R"({})", false },
        { R"({"send":{"text":"a"},"stop":{}})", false },
        { R"({"stop":null})", false },
        { R"({"approve":{"requestID":"R"}})", false },
        { R"({"answer":{"questionID":"Q","answers":{"a":"1","b":"2"}}})", true },
        { R"({"answer":{"questionID":"Q","answers":{"a":1}}})", false },
    };
    for (const auto& c : cases) {
        // Each case becomes the action of an otherwise valid command, so only the action decides
        // whether decoding succeeds.
        const std::string command = std::string(R"({"counter":1,"madeAt":1,"action":)") + c.action + "}";
        bool decodes = true;
        try {
            SyncJSON::decode<SyncCommand>(command);
        } catch (const JSONError&) {
            decodes = false;
        }
        EXPECT_EQ(decodes, c.decodes) << c.action;
    }
    // A negative counter is refused.
    EXPECT_THROW(SyncJSON::decode<SyncCommand>(R"({"counter":-1,"madeAt":1,"action":{"stop":{}}})"), JSONError);
    // A null queuedAt decodes as absent, so the result differs from an otherwise equal command
    // that has one.
    const auto plain = SyncJSON::decode<SyncCommand>(R"({"counter":1,"madeAt":1,"action":{"stop":{}},"queuedAt":null})");
    EXPECT_FALSE(plain.queuedAt);
    EXPECT_NE(plain, SyncCommand::make(1, Date::fromUnixSeconds(1), { CommandAction::Stop {} }, Date::fromUnixSeconds(1)));
}
