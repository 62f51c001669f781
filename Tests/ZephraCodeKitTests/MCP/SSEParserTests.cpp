#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/PKCE.h"
#include "ZephraCodeKit/MCP/SSEParser.h"

#include <gtest/gtest.h>

#include <set>

using namespace zephra;

namespace {

struct ParserCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<SSEEvent> expected;
};

SSEEvent data(std::string text, std::optional<std::string> event = std::nullopt,
    std::optional<std::string> id = std::nullopt)
{
    return SSEEvent { std::move(event), std::move(text), std::move(id) };
}

} // namespace

TEST(SSEParser, TableOfStreams)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<ParserCase> cases = {
        { "two data lines", { "data: a\ndata: b\n\n" }, { data("a\nb") } },
        { "named event", { "event: endpoint\ndata: /m?s=1\n\n" }, { data("/m?s=1", "endpoint") } },
        { "blank line clears name and id", { "event: x\nid: 7\n\ndata: y\n\n" }, { data("y") } },
        { "id kept within its event", { "id: 7\ndata: y\n\n" }, { data("y", std::nullopt, "7") } },
        { "field without colon", { "data\n\n" }, { data("") } },
        { "empty value", { "data:\n\n" }, { data("") } },
        { "bare event name is empty", { "event\ndata: z\n\n" }, { data("z", "") } },
        { "one leading space only", { "data:  x\n\n" }, { data(" x") } },
        { "comments and retry ignored", { ":ping\nretry: 3000\ndata: q\n\n" }, { data("q") } },
        { "case-sensitive names", { "Data: x\n\n" }, {} },
        { "CR LF split over chunks", { "data: a\r", "\ndata: b\r\n\r\n" }, { data("a\nb") } },
        { "CR alone ends a line", { "data: a\rdata: b\r\r" }, { data("a\nb") } },
        { "CR LF LF ends two lines", { "data: a\r\n\n" }, { data("a") } },
        { "split UTF-8 character", { "data: \xE2\x82", "\xAC\n\n" }, { data("\xE2\x82\xAC") } },
        { "invalid UTF-8", { "data: \xFF!\n\n" }, { data("\xEF\xBF\xBD!") } },
        { "no final blank line", { "data: a\n\ndata: lost\n" }, { data("a") } },
        { "byte-order mark not stripped", { bom + "data: x\n\ndata: y\n\n" }, { data("y") } },
        { "byte by byte", { "e", "v", "ent: n\nda", "ta: 1\n", "\n" }, { data("1", "n") } },
    };
    for (const auto& testCase : cases) {
        SSEParser parser;
        std::vector<SSEEvent> events;
        for (const auto& chunk : testCase.chunks)
            parser.feed(chunk, events);
        EXPECT_EQ(events, testCase.expected) << testCase.name;
    }
}

TEST(SSEParser, LinesAndEventsAreBounded)
{
    SSEParser lines(16, 1024);
    std::vector<SSEEvent> events;
    lines.feed("data: 12345", events);
    EXPECT_THROW(lines.feed("67890abcdef\n", events), MCPError);

    SSEParser eventData(1024, 9);
    EXPECT_NO_THROW(eventData.feed("data: 1234\n", events));
    EXPECT_THROW(eventData.feed("data: 5678\n", events), MCPError);

    // The bound is per event: a blank line starts the count afresh.
    SSEParser perEvent(1024, 9);
    for (int i = 0; i < 100; ++i)
        perEvent.feed("data: 12345\n\n", events);
    EXPECT_EQ(events.size(), 100u);
}

TEST(PKCE, ChallengeOfTheRFCExample)
{
    EXPECT_EQ(PKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, TokensAreURLSafeOfTheRightLength)
{
    const std::vector<std::pair<std::size_t, std::size_t>> lengths = { { 1, 2 }, { 3, 4 }, { 24, 32 }, { 32, 43 } };
    std::set<std::string> seen;
    for (auto [bytes, characters] : lengths) {
        for (int i = 0; i < 50; ++i) {
            auto token = PKCE::randomToken(bytes);
            EXPECT_EQ(token.size(), characters);
            EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
                << token;
            if (bytes >= 24)
                EXPECT_TRUE(seen.insert(token).second);
        }
    }
    EXPECT_EQ(PKCE::verifier().size(), 43u);
    EXPECT_EQ(PKCE::challenge(PKCE::verifier()).size(), 43u);
}
