#include "ZephraCodeKit/Sessions/SessionLineDecoder.h"

#include "ZephraModelKit/JSONValue.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

std::optional<SessionLineEntry> fast(const std::string& line)
{
    std::string padded = line;
    padded.reserve(line.size() + sessionLinePadding);
    return decodeSessionLine(padded);
}

// The general reading: a JSON value first, then the message from it.
std::optional<SessionLineEntry> general(const std::string& line)
{
    try {
        JSONValue value = JSONValue::parse(line);
        auto type = value["type"];
        auto timestamp = value["timestamp"];
        if (!type || !type->asString() || !timestamp || !timestamp->asString())
            return std::nullopt;
        SessionLineEntry entry { *type->asString(), *timestamp->asString(), std::nullopt, std::nullopt };
        if (auto message = value["message"]; message && !message->isNull())
            entry.message = Message::fromJSON(*message);
        if (auto title = value["title"]; title && !title->isNull()) {
            if (!title->asString())
                return std::nullopt;
            entry.title = *title->asString();
        }
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}

// The quick reader answers the usual lines and agrees with the general one
// wherever it answers; it leaves every unusual line to the general reader.
TEST(SessionLineDecoderTest, AgreesWithTheGeneralReadingOrLeavesTheLineToIt)
{
    struct Case {
        std::string line;
        bool answered;
    };
    for (const auto& [line, answered] : std::vector<Case> {
             { R"({"message":{"content":[{"text":"a\/b \"q\" \u00e9 \ud83d\ude00\n","type":"text"}],"role":"user"},"timestamp":"t","type":"message"})", true },
             { R"({"message":{"content":[{"id":"x","input":{"b":[1,2.5,-0,1e21,null,true],"a":{"c":"d"}},"name":"Bash","type":"tool_use"}],"role":"assistant","signature":"s"},"timestamp":"t","type":"message"})", true },
             { R"({"message":{"content":[{"content":"out","is_error":true,"tool_use_id":"x","type":"tool_result"}],"role":"user"},"timestamp":"t","type":"message"})", true },
             { R"({"message":{"content":[{"content":"out","is_error":null,"tool_use_id":"x","type":"tool_result"}],"role":"user","signature":null},"timestamp":"t","type":"message","extra":1})", true },
             { R"({"message":{"content":[{"content":"out","tool_use_id":"x","type":"tool_result"}],"role":"user"},"timestamp":"t","type":"message"})", true },
             { R"({"timestamp":"t","title":"T","type":"title"})", true },
             { R"({"timestamp":"t","title":null,"message":null,"type":"title"})", true },
             { R"({"timestamp":"t","type":"other"})", true },
             // Left to the general reader, which decides.
             { R"({"timestamp":"t","type":"title","title":"a","title":"b"})", false },
             { R"({"timestamp":"t","type":"title","title":5})", false },
             { R"({"timestamp":5,"type":"title"})", false },
             { R"({"type":"title"})", false },
             { R"({"message":{"content":[{"type":"image"}],"role":"user"},"timestamp":"t","type":"message"})", false },
             { R"({"message":{"content":[],"role":"system"},"timestamp":"t","type":"message"})", false },
             { R"({"message":{"content":{},"role":"user"},"timestamp":"t","type":"message"})", false },
             { R"({"message":{"content":[{"content":"o","is_error":1,"tool_use_id":"x","type":"tool_result"}],"role":"user"},"timestamp":"t","type":"message"})", false },
             { R"({"message":{"content":[{"id":"x","input":123456789012345678901234,"name":"n","type":"tool_use"}],"role":"user"},"timestamp":"t","type":"message"})", false },
             { R"({"message":{"content":[{"text":"a","text":"b","type":"text"}],"role":"user"},"timestamp":"t","type":"message"})", false },
             { "{\"timestamp\":\"t\",\"title\":\"caf\xE9\",\"type\":\"title\"}", false },
             { R"([1,2])", false },
             { R"({"timestamp":"t","type":"message"} trailing)", false },
         }) {
        auto quick = fast(line);
        EXPECT_EQ(quick.has_value(), answered) << line;
        if (quick) {
            auto reference = general(line);
            ASSERT_TRUE(reference) << line;
            EXPECT_EQ(quick->type, reference->type) << line;
            EXPECT_EQ(quick->timestamp, reference->timestamp) << line;
            EXPECT_EQ(quick->message, reference->message) << line;
            EXPECT_EQ(quick->title, reference->title) << line;
        }
    }
}
