#include "Peers/GatewayReplyReference.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <tuple>

using namespace zephra;
using zephra::testing::decodeGatewayReply;

// Whatever the lines and wherever the body is cut, reading the common lines in
// place gives what cutting them out first gives.
TEST(GatewayReplyReader, LinesReadInPlaceAgreeWithLinesCutFirst)
{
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
    };
    for (const std::string& body : bodies) {
        for (std::size_t split = 0; split <= body.size(); ++split) {
            SCOPED_TRACE(body + " split at " + std::to_string(split));
            auto claimed = decodeGatewayReply(body, split, true);
            EXPECT_EQ(claimed, decodeGatewayReply(body, split, false));
            EXPECT_FALSE(std::get<0>(claimed).empty());
        }
    }
}
