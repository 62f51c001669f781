#include "Peers/GatewayReplyReference.h"
#include "ZephraModelKit/JSONValue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace zephra;
using zephra::testing::decodeGatewayReply;

namespace {

// Each way of reading string literals this processor has: the text and
// thinking lines read in place take another road with each.
class GatewayReplyClaim : public ::testing::TestWithParam<jsonliteral::Decoder> { };

INSTANTIATE_TEST_SUITE_P(EachOnThisProcessor, GatewayReplyClaim,
    ::testing::ValuesIn(jsonliteral::detail::availableDecoders()), [](const auto& info) { return std::string(jsonliteral::detail::name(info.param)); });

std::string delta(std::string_view type, std::string_view literal)
{
    return R"({"type":")" + std::string(type) + R"(","text":")" + std::string(literal) + "\"}";
}

// The text and thinking events of `body` (valid JSON lines only) as the JSON
// parser reads them, the tree the fast paths must agree with.
std::vector<ModelEvent> parsedPieces(std::string_view body)
{
    std::vector<ModelEvent> events;
    while (!body.empty()) {
        std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        JSONValue parsed = JSONValue::parse(line);
        std::string type = *parsed["type"]->stringValue();
        if (type == "text_delta")
            events.push_back(ModelEvent::text(*parsed["text"]->stringValue()));
        else if (type == "thinking_delta")
            events.push_back(ModelEvent::thinking(*parsed["text"]->stringValue()));
    }
    return events;
}

// Whatever the lines and wherever the body is cut, reading the common lines in
// place gives what cutting them out first gives.
TEST_P(GatewayReplyClaim, LinesReadInPlaceAgreeWithLinesCutFirst)
{
    const std::string longText(150, 'x'); // past two 64-byte blocks
    const std::string bodies[] = {
        R"({"type":"text_delta","text":"olá"})" "\n" R"({"type":"thinking_delta","text":"hmm\n"})" "\n"
        R"({"type":"message_stop"})" "\n",
        // CRLF and CR line ends; a raw U+2028 inside the text.
        "{\"type\":\"text_delta\",\"text\":\"a\u2028b\"}\r\n{\"type\":\"text_delta\",\"text\":\"c\"}\r"
        "{\"type\":\"text_delta\",\"text\":\"d\"}",
        // Shapes the fast path leaves to the parser, and an unterminated last line.
        R"({"type":"text_delta","text":"x"} )" "\n" R"({"type":"text_delta","text":"\ud83d"})" "\n"
        R"({"type":"text_delta","text":"y","extra":1})" "\n" R"({"type":"text_delta","text":"z"})",
        // A delta followed by more on its line is no JSON line at all.
        R"({"type":"text_delta","text":"x"}{"type":"error"})" "\n" R"({"type":"text_delta","text":"y"}z)" "\n"
        R"({"type":"thinking_delta","text":"w"})" "\n",
        // An error line ends the reading; what follows is never read.
        R"({"type":"text_delta","text":"a"})" "\n" R"({"type":"error","code":"busy"})" "\n"
        R"({"type":"text_delta","text":"never"})" "\n",
        // A run of pieces with every kind of escape, raw UTF-8, an empty one,
        // long ones, and a line of another type and a blank line inside the run.
        delta("text_delta", R"(a\"b\\c\/d\n\t\r\b\f)") + "\n" + delta("thinking_delta", R"(\u00e9\ud83d\ude80\u0000)") + "\n"
            + delta("text_delta", "é 测试 🚀 \u2028") + "\n" + delta("text_delta", "") + "\n"
            + delta("text_delta", longText + R"(\\)") + "\n" + delta("thinking_delta", R"(\\\\\\\")" + longText) + "\n"
            + R"({"type":"usage","input":1,"output":2,"cacheRead":0,"cacheWrite":0})" "\n\n"
            + delta("text_delta", "after") + "\n" + R"({"type":"message_stop","stopReason":"tool_use"})" "\n",
        // Pieces the parser refuses or reads with U+FFFD, inside a run.
        delta("text_delta", "ok") + "\n" + delta("text_delta", "\xC3") + "\n" + delta("text_delta", "a\tb") + "\n"
            + delta("text_delta", R"(\x)") + "\n" + delta("text_delta", "\xED\xA0\x80") + "\n" + delta("text_delta", "end")
            + "\n",
    };
    for (const std::string& body : bodies) {
        for (std::size_t split = 0; split <= body.size(); ++split) {
            SCOPED_TRACE(body + " split at " + std::to_string(split));
            auto claimed = decodeGatewayReply(body, split, true, GetParam());
            EXPECT_EQ(claimed, decodeGatewayReply(body, split, false, GetParam()));
            EXPECT_FALSE(std::get<0>(claimed).empty());
        }
    }
}

// Long runs of pieces like a model's answer, with escapes landing anywhere in
// a block (backslash runs across a block's end above all): every way of
// reading agrees with the parser, wherever the body is cut.
TEST_P(GatewayReplyClaim, RunsOfPiecesAgreeWithTheParser)
{
    const std::string_view words[] = { "word", "é", "测试", "🚀", "\\n", "\\t", "\\\"", "\\\\", "\\\\\\\\", "\\/",
        "\\u00e9", "\\ud83d\\ude80", "\u2028", " ", "{}", "x" };
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        std::string body;
        for (int line = 0; line < 20; ++line) {
            if (random() % 10 == 0) {
                body += R"({"type":"usage","input":3,"output":4})" "\n";
                continue;
            }
            std::string text;
            for (std::size_t i = random() % 60; i > 0; --i)
                text += words[random() % std::size(words)];
            body += delta(random() % 4 == 0 ? "thinking_delta" : "text_delta", text) + (random() % 8 == 0 ? "\r\n" : "\n");
        }
        std::size_t split = random() % (body.size() + 1);
        SCOPED_TRACE(body + " split at " + std::to_string(split));
        auto claimed = decodeGatewayReply(body, split, true, GetParam());
        EXPECT_EQ(claimed, decodeGatewayReply(body, split, false, GetParam()));
        std::vector<ModelEvent> pieces;
        for (const ModelEvent& event : std::get<0>(claimed)) {
            if (event.isContent())
                pieces.push_back(event);
        }
        EXPECT_EQ(pieces, parsedPieces(body));
    }
}

} // namespace
