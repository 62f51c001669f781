#include "ZephraCodeKit/Settings/Frontmatter.h"
#include "ZephraCodeKit/Settings/YAMLSubset.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

JSONValue json(std::string_view text) { return JSONValue::parse(text); }

struct ParseCase {
    std::string yaml;
    std::string expectedJSON;
};

class YAMLSubsetParses : public ::testing::TestWithParam<ParseCase> { };

TEST_P(YAMLSubsetParses, ToTheExpectedValue)
{
    const auto& c = GetParam();
    JSONValue parsed;
    ASSERT_NO_THROW(parsed = YAMLSubset::parse(c.yaml)) << c.yaml;
    EXPECT_EQ(parsed, json(c.expectedJSON)) << c.yaml << "\n got " << parsed.serialized();
}

INSTANTIATE_TEST_SUITE_P(Structures, YAMLSubsetParses,
    ::testing::Values(ParseCase { "tools:\n- Read\n- Bash\nmodel: x", R"({"tools":["Read","Bash"],"model":"x"})" },
        ParseCase { "- name: a\n  kind: b\n- c", R"([{"name":"a","kind":"b"},"c"])" },
        ParseCase { "a:\nb: 2", R"({"a":null,"b":2})" }, ParseCase { "a:", R"({"a":null})" },
        ParseCase { "k: 1\nk: 2", R"({"k":2})" }, ParseCase { "\tk: v", R"({"k":"v"})" },
        ParseCase { "", "{}" }, ParseCase { "# only\n\n   # comments\n", "{}" },
        ParseCase { "outer:\n  inner:\n    - a\n    - b: 1\n      c: 2\n  next: x\nlast: y",
            R"({"outer":{"inner":["a",{"b":1,"c":2}],"next":"x"},"last":"y"})" },
        ParseCase { "-\n  a: 1\n-\n- - x", R"([{"a":1},null,"- x"])" },
        ParseCase { "\"quoted: key\": v\n'k2': w", R"({"quoted: key":"v","k2":"w"})" },
        ParseCase { "a: 1\r\nb: 2\r\n", R"({"a":1,"b":2})" }));

INSTANTIATE_TEST_SUITE_P(Scalars, YAMLSubsetParses,
    ::testing::Values(ParseCase { "n: 007", R"({"n":7})" }, ParseCase { "n: -3", R"({"n":-3})" },
        ParseCase { "n: +3", R"({"n":3})" }, ParseCase { "v: 1.5", R"({"v":1.5})" }, ParseCase { "v: .5", R"({"v":0.5})" },
        ParseCase { "v: 1e3", R"({"v":"1e3"})" }, ParseCase { "v: 0x10", R"({"v":"0x10"})" },
        ParseCase { "v: inf", R"({"v":"inf"})" }, ParseCase { "v: 1.0e999", R"({"v":"1.0e999"})" },
        ParseCase { "v: -1.5e400", R"({"v":"-1.5e400"})" }, ParseCase { "v: 1.0e-999", R"({"v":0})" },
        ParseCase { "- [1.0e999]", R"([["1.0e999"]])" }, ParseCase { "v: 99999999999999999999", R"({"v":"99999999999999999999"})" },
        ParseCase { "v: +-3", R"({"v":"+-3"})" }, ParseCase { "v: -", R"({"v":"-"})" },
        ParseCase { "v: true", R"({"v":true})" }, ParseCase { "v: True", R"({"v":"True"})" },
        ParseCase { "v: yes", R"({"v":"yes"})" }, ParseCase { "v: ~", R"({"v":null})" },
        ParseCase { "v: null", R"({"v":null})" }, ParseCase { "v:", R"({"v":null})" }, ParseCase { "v: ''", R"({"v":""})" },
        ParseCase { "v: '42'", R"({"v":"42"})" }, ParseCase { "k: 'it''s'", R"({"k":"it's"})" },
        ParseCase { "k: \"a\\tb\\n\\\"\\\\\\rz\\\"", R"({"k":"a\tb\n\"\\rz"})" },
        ParseCase { "k: 'open", R"({"k":"'open"})" }, ParseCase { "k: v # note", R"({"k":"v"})" },
        ParseCase { "k: v#x", R"({"k":"v#x"})" }, ParseCase { "k: 'v # x'", R"({"k":"v # x"})" },
        ParseCase { "k: it's # x", R"({"k":"it's # x"})" }, ParseCase { "k: a:b", R"({"k":"a:b"})" },
        ParseCase { "k: c://d", R"({"k":"c://d"})" }, ParseCase { "k: {a: 1}", R"({"k":"{a: 1}"})" },
        ParseCase { "k: &a *b !!str", R"({"k":"&a *b !!str"})" },
        ParseCase { "d: first\n  second\n\n  third", R"({"d":"first second\nthird"})" },
        ParseCase { "d: 12\n  34", R"({"d":"12 34"})" }, ParseCase { "- first\n  second", R"(["first second"])" },
        ParseCase { "- |\n  a\n  b", R"(["| a b"])" }));

INSTANTIATE_TEST_SUITE_P(FlowLists, YAMLSubsetParses,
    ::testing::Values(ParseCase { "k: []", R"({"k":[]})" },
        ParseCase { "k: [a, 'b, c', 3, true]", R"({"k":["a","b, c",3,true]})" },
        ParseCase { "k: [a,,b,]", R"({"k":["a","b"]})" }, ParseCase { "k: [[a], b]", R"({"k":[["a"],"b"]})" },
        ParseCase { "- [x]", R"([["x"]])" }));

INSTANTIATE_TEST_SUITE_P(BlockScalars, YAMLSubsetParses,
    ::testing::Values(ParseCase { "text: |\n  a\n   b\n\n\n", R"({"text":"a\n b\n"})" },
        ParseCase { "text: |-\n  a\n   b\n\n\n", R"({"text":"a\n b"})" },
        ParseCase { "text: |+\n  a\n   b\n\n\n", R"({"text":"a\n b\n\n\n\n"})" },
        ParseCase { "text: >\n  a\n  b\n\n  c", R"({"text":"a b\nc\n"})" },
        ParseCase { "text: | # note\n  # not a comment\nnext: 1", R"({"text":"# not a comment\n","next":1})" },
        ParseCase { "text: |\nnext: 1", R"({"text":"","next":1})" },
        ParseCase { "text: |+\n\nnext: 1", R"({"text":"\n","next":1})" },
        ParseCase { "text: |2", R"({"text":"|2"})" }, ParseCase { "text: |2\n   more", R"({"text":"|2 more"})" },
        ParseCase { "a:\n  text: |\n    x\n  b: 1", R"({"a":{"text":"x\n","b":1}})" }));

struct ErrorCase {
    std::string yaml;
    YAMLSubset::ParseError expected;
};

TEST(YAMLSubset, ReportsTheFirstErrorWithItsLine)
{
    std::vector<ErrorCase> cases {
        { "a: 1\n  b: 2", { 2, "unexpected content" } },
        { "hello", { 1, "expected 'key: value'" } },
        { "a: [x, y", { 1, "unterminated flow sequence" } },
        { "k: [[a, b]]", { 1, "unterminated flow sequence" } },
        { "a: 1\n...", { 2, "expected 'key: value'" } },
        { "don't: 1", { 1, "expected 'key: value'" } },
        { ": x", { 1, "expected 'key: value'" } },
        { "a: 1\n- b", { 2, "unexpected content" } },
        { "- a\nb: 1", { 2, "unexpected content" } },
        { "k: \"open\n  rest\"", { 2, "unexpected content" } },
        { "a:\n    x\n  y: 1", { 2, "expected 'key: value'" } },
        { "text: |\n    a\n  b\n", { 3, "unexpected content" } },
    };
    for (const auto& c : cases) {
        try {
            YAMLSubset::parse(c.yaml);
            ADD_FAILURE() << "no error for " << c.yaml;
        } catch (const YAMLSubset::ParseError& error) {
            EXPECT_EQ(error, c.expected) << c.yaml << " gave " << error.description();
        }
    }
    EXPECT_EQ(YAMLSubset::ParseError(3, "expected 'key: value'").description(), "line 3: expected 'key: value'");
    EXPECT_STREQ(YAMLSubset::ParseError(1, "unexpected content").what(), "line 1: unexpected content");
}

TEST(Frontmatter, SplitsOnlyAWellFormedLeadingBlock)
{
    struct Case {
        std::string document;
        Frontmatter::Split expected;
    };
    std::vector<Case> cases {
        { "---\nname: x\n---\nbody", { "name: x", "body" } },
        { "---\r\nname: x\r\n---\r\nbody\r\nmore", { "name: x", "body\nmore" } },
        { "---\n---\n", { "", "" } },
        { "---\n---", { "", "" } },
        { "---\n\n\na: 1  \n\n---\nb", { "a: 1  ", "b" } },
        { "---\n", { std::nullopt, "---\n" } },
        { "---", { std::nullopt, "---" } },
        { "--- \na: 1\n---\nb", { std::nullopt, "--- \na: 1\n---\nb" } },
        { "\n---\na: 1\n---\n", { std::nullopt, "\n---\na: 1\n---\n" } },
        { "\xEF\xBB\xBF---\na: 1\n---\n", { std::nullopt, "\xEF\xBB\xBF---\na: 1\n---\n" } },
        { "---\na: 1\nbody\r\n", { std::nullopt, "---\na: 1\nbody\n" } },
        { "---\nt: |\n---\n  x\n---\n", { "t: |", "  x\n---\n" } },
        { "---\na: 1\n--- \n ---\n---\nz", { "a: 1\n--- \n ---", "z" } },
        { "---\na: 1\n---\nx\r", { "a: 1", "x\r" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Frontmatter::split(c.document), c.expected) << c.document;
}

TEST(FrontmatterFields, ReadsListsWrittenEitherWay)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(FrontmatterFields::strings(JSONValue("Read, Grep  Bash(git log:*)")), (V { "Read", "Grep", "Bash(git log:*)" }));
    EXPECT_EQ(FrontmatterFields::strings(JSONValue("Bash(npm run build), Edit")), (V { "Bash(npm run build)", "Edit" }));
    EXPECT_EQ(FrontmatterFields::strings(JSONValue("a)b c")), (V { "a)b", "c" }));
    EXPECT_EQ(FrontmatterFields::strings(JSONValue("a\tb,c")), (V { "a\tb", "c" }));
    EXPECT_EQ(FrontmatterFields::strings(json(R"(["Read", 5, "Grep", " x, y "])")), (V { "Read", "Grep", " x, y " }));
    for (const auto& other : { json("1"), json("true"), json(R"({"a":"b"})"), json("null"), json(R"("")") })
        EXPECT_EQ(FrontmatterFields::strings(other), V {}) << other.serialized();
    EXPECT_EQ(FrontmatterFields::strings(std::nullopt), V {});
}

} // namespace
} // namespace zephra
