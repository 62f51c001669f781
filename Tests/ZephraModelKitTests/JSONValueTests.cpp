#include "ZephraModelKit/JSONValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

using namespace zephra;

namespace {

const std::string eAcute = "\xC3\xA9";      // U+00E9
const std::string eCombining = "e\xCC\x81"; // e + U+0301
const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

TEST(JSONValue, SubscriptReadsObjectMembersOnly)
{
    JSONValue object = JSONValue::parse(R"({"a": null})");
    ASSERT_TRUE(object["a"].has_value());
    EXPECT_TRUE(object["a"]->isNull());
    EXPECT_FALSE(object["b"].has_value());
    EXPECT_FALSE(JSONValue::parse("[1]")["a"].has_value());
    EXPECT_FALSE(JSONValue("a")["a"].has_value());
}

TEST(JSONValue, AccessorsNeverConvertBetweenKinds)
{
    JSONValue seven = JSONValue::parse("7");
    EXPECT_EQ(seven.kind(), JSONValue::Kind::number);
    EXPECT_EQ(seven.doubleValue(), 7.0);
    EXPECT_EQ(seven.intValue(), 7);
    EXPECT_FALSE(seven.boolValue());
    EXPECT_FALSE(seven.stringValue());

    JSONValue yes = JSONValue::parse("true");
    EXPECT_EQ(yes.boolValue(), true);
    EXPECT_FALSE(yes.intValue());
    EXPECT_FALSE(yes.doubleValue());

    JSONValue text = JSONValue::parse(R"("7")");
    EXPECT_EQ(text.stringValue(), "7");
    EXPECT_FALSE(text.intValue());
    EXPECT_FALSE(text.doubleValue());

    EXPECT_EQ(JSONValue::parse("0").kind(), JSONValue::Kind::number);
    EXPECT_EQ(JSONValue::parse("1").kind(), JSONValue::Kind::number);
    EXPECT_FALSE(JSONValue::parse("[]").objectValue());
    EXPECT_FALSE(JSONValue::parse("{}").arrayValue());
    EXPECT_TRUE(JSONValue::parse("{}").objectValue());
    EXPECT_FALSE(JSONValue(nullptr).stringValue());
}

TEST(JSONValue, IntValueRoundsHalfAwayFromZeroWithinInt64)
{
    struct Case {
        double value;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        { 2.5, 3 },
        { -2.5, -3 },
        { 2.4, 2 },
        { -0.5, -1 },
        { 0.49999999999999994, 0 },
        { -0.0, 0 },
        { 1e19, std::nullopt },
        { -9223372036854775808.0, std::numeric_limits<std::int64_t>::min() },
        { 9223372036854774784.0, 9223372036854774784 }, // largest double below 2^63
        { 9223372036854775808.0, std::nullopt },        // 2^63
        { -9223372036854777856.0, std::nullopt },       // next double below -2^63
        { nan, std::nullopt },
        { infinity, std::nullopt },
        { -infinity, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(JSONValue(c.value).intValue(), c.expected) << c.value;
}

TEST(JSONValue, ParsesEveryKind)
{
    struct Case {
        std::string text;
        JSONValue expected;
    };
    const std::vector<Case> cases = {
        { "null", nullptr },
        { " true ", true },
        { "false", false },
        { "-0", 0 },
        { "-0.0", -0.0 },
        { "1E2", 100 },
        { "1e-400", 0 }, // underflows to zero, which is still a double
        { "18446744073709551615", 18446744073709551615.0 },
        { R"("\u00e9\ud83d\ude00\n")", eAcute + "\xF0\x9F\x98\x80\n" },
        { R"([1, "a", null, [true], {}])", JSONValue::array({ 1, "a", nullptr, JSONValue::array({ true }), JSONValue::object({}) }) },
        { R"({"a": {"b": [0.5]}})", JSONValue::object({ { "a", JSONValue::object({ { "b", JSONValue::array({ 0.5 }) } }) } }) },
    };
    for (const Case& c : cases) {
        JSONValue parsed = JSONValue::parse(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text;
        EXPECT_EQ(parsed.kind(), c.expected.kind()) << c.text;
    }
}

TEST(JSONValue, ReadsIntegersBeyondSixtyFourBitsAsDoubles)
{
    struct Case {
        std::string text;
        double expected;
    };
    const std::vector<Case> cases = {
        { "123456789012345678901234567890", 123456789012345678901234567890.0 },
        { "18446744073709551616", 18446744073709551616.0 },
        { "-9223372036854775809", -9223372036854775809.0 },
        { "[1, 99999999999999999999999]", 99999999999999999999999.0 },
    };
    for (const Case& c : cases) {
        JSONValue parsed = JSONValue::parse(c.text);
        const JSONValue& number = parsed.asArray() ? parsed.asArray()->back() : parsed;
        EXPECT_EQ(number.doubleValue(), c.expected) << c.text;
    }

    // Digits inside strings, escaped quotes included, stay untouched.
    JSONValue mixed = JSONValue::parse(R"({"s": "a\"12345678901234567890", "n": 12345678901234567890123, "e": 1234567890123456789012e2})");
    EXPECT_EQ(mixed["s"]->stringValue(), "a\"12345678901234567890");
    EXPECT_EQ(mixed["n"]->doubleValue(), 12345678901234567890123.0);
    EXPECT_EQ(mixed["e"]->doubleValue(), 123456789012345678901200.0);
}

TEST(JSONValue, RejectsAnythingButOneWellFormedDocument)
{
    const std::vector<std::string> invalid = {
        "",
        "   ",
        "1 2",
        R"({"a":1}x)",
        "[1,]",
        "{'a':1}",
        R"({"a"})",
        "01",
        "NaN",
        "Infinity",
        "tru",
        R"("open)",
        "// note\n1",
        "\"\xFF\"",
        "\"\xC3\"",
        R"("\ud800")",
        "\"tab\there\"",
        "1e400",
        "[-1e400]",
        "1" + std::string(400, '0'), // an integer no double can hold
    };
    for (const std::string& text : invalid) {
        try {
            JSONValue::parse(text);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const JSONError& error) {
            EXPECT_STREQ(error.what(), "JSON inválido");
        }
    }
}

TEST(JSONValue, Equality)
{
    struct Case {
        JSONValue a;
        JSONValue b;
        bool equal;
    };
    const std::vector<Case> cases = {
        { JSONValue::parse(R"({"a":1,"b":2})"), JSONValue::parse(R"({"b":2,"a":1})"), true },
        { JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"), false },
        { JSONValue::parse("[1,2]"), JSONValue::parse("[1,2,3]"), false },
        { 1, true, false },
        { 1, 1.0, true },
        { 0.0, -0.0, true },
        { nan, nan, false },
        { JSONValue::array({ nan }), JSONValue::array({ nan }), false },
        { eAcute, eCombining, true },
        { "e", eAcute, false },
        { "7", 7, false },
        { nullptr, nullptr, true },
        { nullptr, false, false },
        { JSONValue::object({ { "a", nullptr } }), JSONValue::object({}), false },
        { JSONValue::object({ { "a", 1 } }), JSONValue::object({ { "b", 1 } }), false },
        { JSONValue::object({ { "a", 1 } }), JSONValue::object({ { "a", 2 } }), false },
        { JSONValue::object({ { eAcute, 1 } }), JSONValue::object({ { eCombining, 1 } }), true },
        { JSONValue::parse(R"({"x":[{"a":1,"b":[null]}]})"), JSONValue::parse(R"({"x":[{"b":[null],"a":1.0}]})"), true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.serialized() << " vs " << c.b.serialized();
        EXPECT_EQ(c.b == c.a, c.equal);
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.serialized();
        }
    }
}

TEST(JSONValue, HashSetsFindEqualValues)
{
    std::unordered_set<JSONValue, JSONValueHash> set;
    set.insert(JSONValue::parse(R"({"a":1,"b":[0,"x"]})"));
    set.insert(JSONValue(eAcute));
    set.insert(JSONValue(0));
    EXPECT_TRUE(set.contains(JSONValue::parse(R"({"b":[-0.0,"x"],"a":1})")));
    EXPECT_TRUE(set.contains(JSONValue(eCombining)));
    EXPECT_TRUE(set.contains(JSONValue(-0.0)));
    EXPECT_FALSE(set.contains(JSONValue(false)));
    EXPECT_FALSE(set.contains(JSONValue::parse("[0]")));
}

TEST(JSONObject, LaterDuplicateReplacesEarlierInPlace)
{
    JSONValue parsed = JSONValue::parse(R"({"a":1,"b":2,"a":3})");
    const JSONObject& object = *parsed.asObject();
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.members()[0].first, "a");
    EXPECT_EQ(object.members()[0].second, 3);
    EXPECT_EQ(object.members()[1].first, "b");

    // Canonically equivalent keys are the same key; the first spelling stays.
    JSONObject accents({ { eAcute, 1 }, { eCombining, 2 } });
    ASSERT_EQ(accents.size(), 1u);
    EXPECT_EQ(accents.members()[0].first, eAcute);
    EXPECT_EQ(*accents.find(eCombining), 2);
    JSONValue parsedAccents = JSONValue::parse("{\"" + eCombining + "\":1,\"x\":0,\"" + eAcute + "\":2}");
    EXPECT_EQ(parsedAccents.asObject()->size(), 2u);
    EXPECT_EQ(parsedAccents[eAcute], 2);
}

TEST(JSONObject, SetAndRemoveKeepOrder)
{
    JSONObject object { { "x", 1 }, { "y", 2 } };
    object.set("z", 3);
    object.set("x", 4);
    EXPECT_TRUE(object.remove("y"));
    EXPECT_FALSE(object.remove("y"));
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.members()[0], JSONObject::Member("x", 4));
    EXPECT_EQ(object.members()[1], JSONObject::Member("z", 3));
    EXPECT_FALSE(object.contains("y"));
}

TEST(JSONObject, LargeObjectsStayConsistent)
{
    constexpr int count = 20000;
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k7\":\"again\"}";

    JSONValue parsed = JSONValue::parse(text);
    const JSONObject& object = *parsed.asObject();
    ASSERT_EQ(object.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(object.members()[7].second, "again");
    for (int i = 0; i < count; i += 997)
        EXPECT_EQ(parsed["k" + std::to_string(i)], i == 7 ? JSONValue("again") : JSONValue(i));
    EXPECT_FALSE(object.contains("k" + std::to_string(count)));

    // A copy shares the index until one side changes.
    JSONObject copy = object;
    copy.set("extra", true);
    for (int i = 0; i < 100; ++i)
        copy.set("more" + std::to_string(i), i);
    EXPECT_TRUE(copy.remove("k0"));
    EXPECT_FALSE(object.contains("extra"));
    EXPECT_TRUE(object.contains("k0"));
    EXPECT_EQ(*copy.find("more42"), 42);
    EXPECT_EQ(*copy.find("k1"), 1);
    EXPECT_FALSE(copy.contains("k0"));

    // Order-independent equality holds for indexed objects as well.
    std::vector<JSONObject::Member> reversed(object.begin(), object.end());
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(JSONValue(JSONObject(reversed)), parsed);
    EXPECT_EQ(JSONValue(JSONObject(reversed)).hash(), parsed.hash());
}

TEST(JSONObject, LargeObjectsMatchCanonicallyEquivalentKeys)
{
    JSONObject object;
    for (int i = 0; i < 40; ++i)
        object.set("caf" + eAcute + std::to_string(i), i);
    EXPECT_EQ(*object.find("caf" + eCombining + "17"), 17);
    object.set("caf" + eCombining + "17", -1);
    EXPECT_EQ(object.size(), 40u);
    EXPECT_EQ(object.members()[17].second, -1);
}

TEST(JSONValue, RoundTripsThroughText)
{
    const std::vector<JSONValue> values = {
        nullptr,
        true,
        0,
        -0.0,
        3,
        -12,
        0.1,
        1.0 / 3.0,
        1e300,
        -5e-324,
        9007199254740993.0,
        std::numeric_limits<double>::max(),
        "",
        "line\nbreak \"quoted\" back\\slash /slash \x01 control",
        eCombining + " \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 \xE2\x80\xA8",
        JSONValue::array({}),
        JSONValue::object({}),
        JSONValue::parse(R"({"input":{"command":"ls -la","timeout":120000,"flags":[true,false,null]},"nested":[[[]],{"":""}]})"),
    };
    const std::vector<JSONWriteOptions> options = {
        {},
        { .sortedKeys = true },
        { .escapeSlashes = true, .pretty = true },
    };
    for (const JSONValue& value : values) {
        for (const JSONWriteOptions& option : options) {
            std::string text = value.serialized(option);
            EXPECT_EQ(JSONValue::parse(text), value) << text;
        }
    }
}

} // namespace
