#include "ZephraCodeKit/Agent/HistoryRepair.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zephra {
namespace {

Message assistant(std::vector<ContentBlock> blocks, std::optional<std::string> signature = "sig")
{
    return { Role::assistant, std::move(blocks), std::move(signature) };
}
Message user(std::vector<ContentBlock> blocks, std::optional<std::string> signature = std::nullopt)
{
    return { Role::user, std::move(blocks), std::move(signature) };
}
ContentBlock use(std::string id) { return ToolUseBlock { std::move(id), "Read", JSONValue::object({}) }; }
ContentBlock result(std::string id) { return ToolResultBlock { std::move(id), "ok", false }; }
ContentBlock text(std::string text) { return TextBlock { std::move(text) }; }

TEST(HistoryRepair, RemovesUnpairedBlocks)
{
    struct Case {
        const char* name;
        std::vector<Message> input;
        std::vector<Message> expected;
    };
    std::vector<Case> cases;
    cases.push_back({ "well formed",
        { Message::user("hi"), assistant({ text("a"), use("1") }), user({ result("1") }, "u") },
        { Message::user("hi"), assistant({ text("a"), use("1") }), user({ result("1") }, "u") } });
    cases.push_back({ "empty", {}, {} });
    cases.push_back({ "trailing calls",
        { Message::user("hi"), assistant({ text("a"), use("1") }), assistant({ use("2") }) },
        { Message::user("hi"), assistant({ text("a") }, std::nullopt) } });
    cases.push_back({ "partly answered",
        { assistant({ use("a"), use("b") }), user({ result("a") }, "kept") },
        { assistant({ use("a") }, std::nullopt), user({ result("a") }, "kept") } });
    cases.push_back({ "results at the start", { user({ result("x") }), user({ text("t"), result("y") }) },
        { user({ text("t") }) } });
    cases.push_back({ "result of an older call",
        { assistant({ use("1") }), user({ result("1") }), assistant({ text("t") }), user({ result("1"), text("q") }) },
        { assistant({ use("1") }), user({ result("1") }), assistant({ text("t") }), user({ text("q") }) } });
    cases.push_back({ "an empty message alone is dropped", { Message::user("a"), user({}) }, { Message::user("a") } });
    cases.push_back({ "neighbours are not merged",
        { Message::user("a"), assistant({ use("9") }), Message::user("b") },
        { Message::user("a"), Message::user("b") } });
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryRepair::pairToolCalls(c.input), c.expected) << c.name;
        auto inPlace = c.input;
        auto first = HistoryRepair::pairToolCallsInPlace(inPlace);
        EXPECT_EQ(first.has_value(), c.input != c.expected) << c.name;
        EXPECT_EQ(inPlace, c.expected) << c.name;
        if (first) {
            // Everything before the first difference is the given history.
            ASSERT_LE(*first, std::min(c.input.size(), c.expected.size())) << c.name;
            EXPECT_TRUE(std::equal(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(*first), c.expected.begin()))
                << c.name;
        }
    }
}

// A store rewrites only from this index on, so it must be the first message
// that changed, not merely one before it.
TEST(HistoryRepair, NamesTheFirstChangedMessage)
{
    struct Case {
        const char* name;
        std::vector<Message> input;
        std::size_t first;
    };
    std::vector<Case> cases {
        { "a call left open at the end",
            { Message::user("a"), assistant({ use("1") }), user({ result("1") }), Message::user("b"),
                assistant({ text("reading"), use("2") }) },
            4 },
        { "an empty message in the middle", { Message::user("a"), assistant({ text("x") }), user({}), Message::user("b") }, 2 },
        { "an answer without its call", { Message::user("a"), assistant({ text("x") }), user({ result("9"), text("c") }) }, 2 },
    };
    for (auto c : cases)
        EXPECT_EQ(HistoryRepair::pairToolCallsInPlace(c.input), std::optional<std::size_t>(c.first)) << c.name;
}

} // namespace
} // namespace zephra
