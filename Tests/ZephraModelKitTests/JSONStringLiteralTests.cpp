#include "ZephraModelKit/JSONStringLiteral.h"
#include "ZephraModelKit/JSONValue.h"

#include <gtest/gtest.h>

#include <random>

using namespace zephra;

namespace {

// What the general parser makes of `literal` (quotes included), if anything.
std::optional<std::string> parsed(std::string_view literal)
{
    try {
        return JSONValue::parse(literal).stringValue();
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

// The vector decoders work in blocks of 32 or 64 bytes, and near the end of
// their input differently again. Whatever the literal and wherever it lies,
// each decoder must read what the parser reads and refuse what the parser
// refuses; the room it decodes into is reused.
class JSONStringLiteralDecoder : public testing::TestWithParam<jsonliteral::Decoder> { };

INSTANTIATE_TEST_SUITE_P(EachOnThisProcessor, JSONStringLiteralDecoder,
    testing::ValuesIn(jsonliteral::detail::availableDecoders()), [](const auto& info) { return std::string(jsonliteral::detail::name(info.param)); });

TEST_P(JSONStringLiteralDecoder, ReadsWhatTheParserReadsWhereverTheLiteralLies)
{
    const std::string_view pieces[] = { "a", "word ", "é", "测试", "🚀", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\u00e9",
        "\\ud83d\\ude80", "\\u0000", // the common ones first
        "\\ud83d", "\\ude80", "\\x", "\\u12", "\x80", "\xC3", "\xE6\xB5", "\xED\xA0\x80", "\x01", "\x7F" };
    std::mt19937 random(20261216);
    std::string room;
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        bool clean = random() % 4 != 0;
        for (std::size_t i = random() % 40; i > 0; --i)
            text += pieces[random() % (clean ? 13 : std::size(pieces))];
        std::string literal = "\"" + text + "\"";
        // Some bytes before it, and after it as much as takes it to, or past,
        // the end of a block.
        std::string before(3 + random() % 5, ' ');
        std::string in = before + literal + std::string(random() % 40, '}');
        std::size_t at = before.size() + 1;
        auto expected = parsed(literal);
        auto read = jsonliteral::detail::readRest(GetParam(), in, at, room);
        SCOPED_TRACE(testing::PrintToString(literal));
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (read) {
            EXPECT_EQ(*read, *expected);
            EXPECT_EQ(at, before.size() + literal.size());
        }
    }
}

TEST_P(JSONStringLiteralDecoder, RefusesWhatIsNotAWholeLiteral)
{
    std::string room;
    const std::string_view cases[] = { "abc", "abc\\", "abc\\u12", "a\nb\"", std::string_view("a\0b\"", 4) };
    for (std::string_view in : cases) {
        std::size_t at = 0;
        EXPECT_FALSE(jsonliteral::detail::readRest(GetParam(), in, at, room)) << testing::PrintToString(in);
        EXPECT_EQ(at, 0u);
    }
}

} // namespace
