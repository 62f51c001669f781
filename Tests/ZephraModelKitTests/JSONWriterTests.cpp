#include "ZephraModelKit/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace zephra;

namespace {

std::string numberText(double value)
{
    std::string out;
    JSONWriter::appendNumber(out, value);
    return out;
}

TEST(JSONWriter, WritesWholeNumbersBelowTwoToThe53WithoutFraction)
{
    struct Case {
        double value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { 3, "3" },
        { -12, "-12" },
        { 0, "0" },
        { -0.0, "0" },
        { 0.5, "0.5" },
        { 0.1, "0.1" },
        { -1.25, "-1.25" },
        { 9007199254740991.0, "9007199254740991" },   // 2^53 - 1
        { -9007199254740991.0, "-9007199254740991" },
        { 1e-7, "1e-07" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberText(c.value), c.expected) << c.value;
}

TEST(JSONWriter, WritesOtherNumbersSoTheyReadBackIdentically)
{
    const std::vector<double> values = {
        9007199254740992.0, // 2^53
        9007199254740994.0,
        1e21,
        -1e300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        123456789.125,
        1.0 / 3.0,
        18446744073709551616.0,
    };
    for (double value : values) {
        std::string text = numberText(value);
        EXPECT_EQ(text.find_first_of("in"), std::string::npos) << text; // no "inf" or "nan"
        EXPECT_EQ(*JSONValue::parse(text).doubleValue(), value) << text;
    }
}

TEST(JSONWriter, RefusesNaNAndInfinity)
{
    for (double value : { std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() }) {
        JSONWriter writer;
        EXPECT_THROW(writer.number(value), JSONError);
        EXPECT_EQ(writer.text(), "");
        EXPECT_THROW(JSONValue::array({ 1, JSONValue(value) }).serialized(), JSONError);
    }
}

TEST(JSONWriter, EscapesStrings)
{
    struct Case {
        std::string text;
        bool escapeSlashes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "plain", false, "\"plain\"" },
        { "", false, "\"\"" },
        { "say \"hi\"", false, "\"say \\\"hi\\\"\"" },
        { "back\\slash", false, "\"back\\\\slash\"" },
        { "\n\t\r\b\f", false, "\"\\n\\t\\r\\b\\f\"" },
        { std::string("\x00\x01\x1f", 3), false, "\"\\u0000\\u0001\\u001f\"" },
        { "\x7f", false, "\"\x7f\"" },
        { "a/b", false, "\"a/b\"" },
        { "a/b", true, "\"a\\/b\"" },
        { "\xC3\xA9\xE2\x80\xA8", false, "\"\xC3\xA9\xE2\x80\xA8\"" }, // é and U+2028 stay as they are
        { "bad\xFF", false, "\"bad\xEF\xBF\xBD\"" },                   // stray byte becomes U+FFFD
    };
    for (const Case& c : cases) {
        std::string out;
        JSONWriter::appendQuoted(out, c.text, c.escapeSlashes);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(JSONWriter, WritesMembersInTheOrderGiven)
{
    JSONWriter writer;
    writer.beginObject();
    writer.key("z").beginArray().number(1).string("x").boolean(false).null().endArray();
    writer.key("a").beginObject().endObject();
    writer.key("m").beginArray().endArray();
    writer.endObject();
    EXPECT_EQ(writer.text(), R"({"z":[1,"x",false,null],"a":{},"m":[]})");
}

TEST(JSONWriter, SortsKeysByBytesWhenAsked)
{
    JSONValue value = JSONValue::object({
        { "b", 1 },
        { "a", JSONValue::object({ { "d", 1 }, { "c", JSONValue::array({ JSONValue::object({ { "y", 1 }, { "x", 2 } }) }) } }) },
        { "\xC3\xA9", 2 },
        { "B", 3 },
    });
    EXPECT_EQ(value.serialized({ .sortedKeys = true }), "{\"B\":3,\"a\":{\"c\":[{\"x\":2,\"y\":1}],\"d\":1},\"b\":1,\"\xC3\xA9\":2}");
    EXPECT_EQ(value.serialized(), "{\"b\":1,\"a\":{\"d\":1,\"c\":[{\"y\":1,\"x\":2}]},\"\xC3\xA9\":2,\"B\":3}");
}

TEST(JSONWriter, PrettyPrintsWithTwoSpaces)
{
    JSONValue value = JSONValue::object({
        { "name", "x/y" },
        { "list", JSONValue::array({ 1, JSONValue::array({}), JSONValue::object({}) }) },
        { "nested", JSONValue::object({ { "ok", true } }) },
    });
    const std::string expected = "{\n"
                                 "  \"name\": \"x\\/y\",\n"
                                 "  \"list\": [\n"
                                 "    1,\n"
                                 "    [],\n"
                                 "    {}\n"
                                 "  ],\n"
                                 "  \"nested\": {\n"
                                 "    \"ok\": true\n"
                                 "  }\n"
                                 "}";
    EXPECT_EQ(value.serialized({ .escapeSlashes = true, .pretty = true }), expected);
    EXPECT_EQ(JSONValue::parse(expected), value);
}

TEST(JSONWriter, WritesBareTopLevelValues)
{
    EXPECT_EQ(JSONValue(nullptr).serialized(), "null");
    EXPECT_EQ(JSONValue(true).serialized(), "true");
    EXPECT_EQ(JSONValue("hi").serialized(), "\"hi\"");
    EXPECT_EQ(JSONValue(42).serialized({ .pretty = true }), "42");
}

} // namespace
