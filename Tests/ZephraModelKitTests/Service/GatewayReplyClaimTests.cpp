#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <tuple>

using namespace zephra;

namespace {

// The events and end of `body`, arriving in two pieces split at `split`, with
// text and thinking lines read where they lie (`claim`) or cut out first.
auto decode(std::string_view body, std::size_t split, bool claim)
{
    GatewayReplyReader reader;
    EventStreamLines lines;
    std::deque<ModelEvent> events;
    auto onLine = [&](std::string_view line) { return reader.read(line, events); };
    auto claimLine = [&](std::string_view bytes, std::size_t start) {
        return claim ? GatewayReplyReader::claimDelta(bytes, start, events) : std::string_view::npos;
    };
    if (lines.feed(body.substr(0, split), onLine, claimLine) && lines.feed(body.substr(split), onLine, claimLine)) {
        if (auto last = lines.finish())
            onLine(*last);
    }
    return std::tuple(std::move(events), reader.finished(), reader.failure());
}

} // namespace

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
            auto claimed = decode(body, split, true);
            EXPECT_EQ(claimed, decode(body, split, false));
            EXPECT_FALSE(std::get<0>(claimed).empty());
        }
    }
}
