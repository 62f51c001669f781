/*
 * Pins the event stream that JSONScanner::scan reports to its visitor, and the outcome it ends
 * with. The describe and walk helpers flatten each event into a short string so a whole walk can
 * be compared in one expectation. The tests then cover malformed input, the depth limit, stopping
 * early, lenient literals, scanning a sub-range and decoding strings.
 */
#include "VigilKit/JSONScanner.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using JSONScanner::Event;
using JSONScanner::Outcome;

// Flattens an event into one line: an open gives its bracket, key ("-" when there is none), depth
// and start offset; a close gives its bracket, depth and end; a value gives its raw text, with "
// s" when it is a string.
std::string describe(std::string_view text, const Event& event)
{
    std::string key = event.key ? std::string(*event.key) : "-";
    switch (event.kind) {
    case Event::Kind::open:
        return std::string("open ") + event.bracket + " " + key + " " + std::to_string(event.depth) + " " + std::to_string(event.offset);
    case Event::Kind::close:
        return std::string("close ") + event.bracket + " " + std::to_string(event.depth) + " " + std::to_string(event.end);
    case Event::Kind::value:
        return "value " + key + " " + std::string(text.substr(event.valueBegin, event.valueEnd - event.valueBegin))
            + (event.isString ? " s" : "");
    }
    return {};
}

// Collects every event and always returns true from the visitor, so the scan runs until it
// finishes or the input is refused.
std::pair<Outcome, std::vector<std::string>> walk(std::string_view text, std::size_t maxDepth = 100)
{
    std::vector<std::string> events;
    auto outcome = JSONScanner::scan(text, maxDepth, [&](const Event& event) {
        events.push_back(describe(text, event));
        return true;
    });
    return { outcome, events };
}

TEST(JSONScanner, ReportsEveryEventWithItsKeyDepthAndPlace)
{
    auto [outcome, events] = walk(R"({"a":[1,{"b":2}]})");
    EXPECT_EQ(outcome, Outcome::finished);
    // For the last brace the close end is 17, one past the brace at 16. A close carries the depth
    // of its open, and values inside an array keep the array's key "a".
    EXPECT_EQ(events, (std::vector<std::string> { "open { - 0 0", "open [ a 1 5", "value a 1", "open { a 2 8", "value b 2",
                          "close { 2 15", "close [ 1 16", "close { 0 17" }));
}

TEST(JSONScanner, Malformed)
{
    for (const char* text : { "", "  \n", R"({"a":1)", "[1]]", R"({"a" 1})", "1,2", R"({"a":"open)" }) {
        EXPECT_EQ(walk(text).first, Outcome::malformed) << text;
    }
    // With maxDepth 2 the opens at depths 0 and 1 are reported; the third open, at depth 2, turns
    // the outcome to malformed.
    auto [outcome, events] = walk("[[[1]]]", 2);
    EXPECT_EQ(outcome, Outcome::malformed);
    EXPECT_EQ(events.size(), 2u);
}

TEST(JSONScanner, StopsWhenTheVisitorSaysSo)
{
    int seen = 0;
    // The visitor refuses the very first event, the outer open, so exactly one event is seen.
    auto outcome = JSONScanner::scan(R"({"a":1})", 10, [&](const Event&) {
        ++seen;
        return false;
    });
    EXPECT_EQ(outcome, Outcome::stopped);
    EXPECT_EQ(seen, 1);
}

TEST(JSONScanner, ToleratesWhatAParserRefusesAndWalksASubRange)
{
    // NaN and the cut-off tru are not checked as literals, so the walk still finishes.
    EXPECT_EQ(walk(R"({"a":NaN,"b":tru})").first, Outcome::finished);
    std::string text = R"(xx{"k":[1]}yy)";
    int opens = 0;
    // The overload with begin and end walks only the text between offsets 2 and size-2, so the
    // leading xx and trailing yy are never read.
    EXPECT_EQ(JSONScanner::scan(text, 2, text.size() - 2, 10, [&](const Event& event) {
        opens += event.kind == Event::Kind::open;
        return true;
    }),
        Outcome::finished);
    EXPECT_EQ(opens, 2);
}

TEST(JSONScanner, DecodesStrings)
{
    std::string text = R"({"q\"uote":"\u00e9","bad":"\q"})";
    std::vector<std::string> keys;
    std::vector<std::string> values;
    JSONScanner::scan(text, 10, [&](const Event& event) {
        if (event.kind == Event::Kind::value) {
            keys.emplace_back(*event.key);
            values.push_back(JSONScanner::string(text, event.valueBegin, event.valueEnd));
        }
        return true;
    });
    EXPECT_EQ(keys, (std::vector<std::string> { "q\"uote", "bad" }));
    EXPECT_EQ(values, (std::vector<std::string> { "é", "\\q" }));
}

} // namespace
} // namespace zephra
