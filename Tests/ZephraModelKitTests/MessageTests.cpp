#include "ZephraModelKit/Message.h"

#include "ZephraModelKit/JSONWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zephra;

namespace {

Message fullMessage()
{
    return Message {
        Role::assistant,
        {
            TextBlock { "a" },
            ToolUseBlock { "t1", "Bash", JSONValue::object({ { "command", "ls" }, { "timeout", 5 } }) },
            ToolResultBlock { "t1", "ok", false },
            TextBlock { "b" },
        },
        "sig",
    };
}

TEST(Message, RolesReadOnlyFromExactText)
{
    EXPECT_EQ(toText(Role::user), "user");
    EXPECT_EQ(toText(Role::assistant), "assistant");
    EXPECT_EQ(roleFromText("assistant"), Role::assistant);
    EXPECT_EQ(roleFromText("User"), std::nullopt);
    EXPECT_EQ(roleFromText("system"), std::nullopt);
}

TEST(Message, UserMessageAndText)
{
    EXPECT_EQ(Message::user("hi"), (Message { Role::user, { TextBlock { "hi" } }, std::nullopt }));
    EXPECT_EQ(fullMessage().text(), "ab");
    Message toolsOnly { Role::assistant, { ToolUseBlock { "t", "Read", JSONValue::object({}) } }, std::nullopt };
    EXPECT_EQ(toolsOnly.text(), "");
    EXPECT_EQ(Message {}.text(), "");
}

TEST(Message, WritesMembersInFixedOrder)
{
    EXPECT_EQ(Message::user("hi").encoded(), R"({"role":"user","content":[{"type":"text","text":"hi"}]})");
    const std::string expected = R"({"role":"assistant","content":[)"
                                 R"({"type":"text","text":"a"},)"
                                 R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls","timeout":5}},)"
                                 R"({"type":"tool_result","tool_use_id":"t1","content":"ok","is_error":false},)"
                                 R"({"type":"text","text":"b"}],"signature":"sig"})";
    EXPECT_EQ(fullMessage().encoded(), expected);
    EXPECT_EQ(fullMessage().toJSON().serialized(), expected);
    EXPECT_EQ((Message { Role::user, {}, std::nullopt }).encoded(), R"({"role":"user","content":[]})");

    JSONWriter writer;
    writeContentBlock(writer, ToolResultBlock { "t2", "boom", true });
    EXPECT_EQ(writer.text(), R"({"type":"tool_result","tool_use_id":"t2","content":"boom","is_error":true})");
}

TEST(Message, ReadsLenientlyWhereTheFormatAllows)
{
    struct Case {
        std::string json;
        Message expected;
    };
    const std::vector<Case> cases = {
        { R"({"role":"user","content":[]})", Message { Role::user, {}, std::nullopt } },
        { R"({"content":[{"text":"hi","type":"text","extra":1}],"unknown":{},"role":"user"})", Message::user("hi") },
        { R"({"role":"assistant","content":[],"signature":null})", Message { Role::assistant, {}, std::nullopt } },
        { R"({"role":"assistant","content":[],"signature":"s"})", Message { Role::assistant, {}, "s" } },
        { R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]})",
            Message { Role::user, { ToolResultBlock { "t1", "ok", false } }, std::nullopt } },
        { R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"x","is_error":null}]})",
            Message { Role::user, { ToolResultBlock { "t1", "x", false } }, std::nullopt } },
        { R"({"role":"user","content":[{"is_error":true,"content":"x","tool_use_id":"t1","type":"tool_result"}]})",
            Message { Role::user, { ToolResultBlock { "t1", "x", true } }, std::nullopt } },
        { R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"N","input":null}]})",
            Message { Role::assistant, { ToolUseBlock { "t", "N", nullptr } }, std::nullopt } },
        { R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"N","input":{}}]})",
            Message { Role::assistant, { ToolUseBlock { "t", "N", JSONValue::object({}) } }, std::nullopt } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Message::decode(c.json), c.expected) << c.json;
}

TEST(Message, NullSignatureIsWrittenBackWithoutTheMember)
{
    Message message = Message::decode(R"({"role":"user","content":[],"signature":null})");
    EXPECT_EQ(message.encoded(), R"({"role":"user","content":[]})");
    Message result = Message::decode(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]})");
    EXPECT_EQ(result.encoded(), R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok","is_error":false}]})");
}

TEST(Message, ReadingFailuresSayWhy)
{
    struct Case {
        std::string json;
        std::string description;
    };
    const std::vector<Case> cases = {
        { R"({"role":"user","content":[{"type":"image","source":{}}]})", "unknown content block type 'image'" },
        { R"({"role":"user","content":[{"type":"Text","text":"x"}]})", "unknown content block type 'Text'" },
        { R"({"role":"system","content":[]})", "member 'role' has an unknown value 'system'" },
        { R"({"role":"User","content":[]})", "member 'role' has an unknown value 'User'" },
        { R"({"content":[]})", "missing member 'role'" },
        { R"({"role":"user"})", "missing member 'content'" },
        { R"({"role":"user","content":{}})", "member 'content' must be an array, found an object" },
        { R"({"role":1,"content":[]})", "member 'role' must be a string, found a number" },
        { R"({"role":"user","content":[{"text":"x"}]})", "missing member 'type'" },
        { R"({"role":"user","content":[{"type":null}]})", "member 'type' must be a string, found null" },
        { R"({"role":"user","content":["hi"]})", "a content block must be an object, found a string" },
        { R"({"role":"user","content":[{"type":"text"}]})", "missing member 'text'" },
        { R"({"role":"user","content":[{"type":"tool_use","id":"t","name":"N"}]})", "missing member 'input'" },
        { R"({"role":"user","content":[{"type":"tool_use","id":7,"name":"N","input":{}}]})", "member 'id' must be a string, found a number" },
        { R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"ok"}]}]})",
            "member 'content' must be a string, found an array" },
        { R"({"role":"user","content":[{"type":"tool_result","content":"ok"}]})", "missing member 'tool_use_id'" },
        { R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"ok","is_error":"yes"}]})",
            "member 'is_error' must be a boolean, found a string" },
        { R"({"role":"user","content":[],"signature":5})", "member 'signature' must be a string, found a number" },
        { R"({"role":"user","content":[{"type":"text","text":"fine"},{"type":"image"}]})", "unknown content block type 'image'" },
        { R"([])", "a message must be an object, found an array" },
    };
    for (const Case& c : cases) {
        try {
            Message::decode(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const MessageDecodingError& error) {
            EXPECT_EQ(std::string(error.what()), c.description) << c.json;
        }
    }
    EXPECT_THROW(Message::decode(R"({"role":"user","content":[})"), JSONError);
}

TEST(Message, RoundTripsThroughJSON)
{
    const std::vector<Message> messages = {
        Message::user("hi"),
        Message { Role::assistant, {}, std::nullopt },
        Message { Role::assistant, {}, "" },
        fullMessage(),
        Message { Role::user, { ToolResultBlock { "t\"1", "line\none \xC3\xA9", true } }, std::nullopt },
        Message { Role::assistant,
            { ToolUseBlock { "t", "Edit", JSONValue::parse(R"({"n":[1,2.5,-0.125,1e300],"s":"a/b","o":{"x":null,"y":false}})") },
                ToolUseBlock { "u", "Noop", nullptr }, ToolUseBlock { "v", "List", JSONValue::array({ "a" }) } },
            "signature/with+chars=" },
    };
    for (const Message& message : messages) {
        EXPECT_EQ(Message::decode(message.encoded()), message) << message.encoded();
        EXPECT_EQ(Message::fromJSON(message.toJSON()), message) << message.encoded();
    }
}

} // namespace

TEST(MessageEquality, TextsCompareByCanonicalEquivalence)
{
    auto composed = zephra::Message::user("caf\u00e9");
    auto decomposed = zephra::Message::user("cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_NE(composed, zephra::Message::user("cafe"));
    decomposed.signature = "s";
    EXPECT_NE(composed, decomposed);
}
