/*
 * Tests for toolSummary and EventRenderer::render. toolSummary picks the first string member of a
 * tool input from a fixed key list and fits it onto one line. render turns each agent event into
 * the text printed for it, or into nothing.
 */
#include "zephra-code/EventRenderer.h"
#include "ZephraTranscriptCore/ToolSummary.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

JSONValue object(std::initializer_list<JSONObject::Member> members) { return JSONValue::object(members); }

std::string repeated(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(EventRendererTests, ToolSummaryTakesTheFirstStringMemberOfTheKeyList)
{
    const std::string hundred(100, 'a');
    struct Case {
        JSONValue input;
        std::string summary;
    };
    // A non-string "command" is skipped for "file_path". "description" is passed over for
    // "pattern", and "query" is not in the key list. Newlines become spaces. Exactly 100
    // characters are kept whole, while 101 become 99 plus an ellipsis.
    const Case cases[] = {
        { object({ { "command", JSONValue(3.0) }, { "file_path", JSONValue("/a/b") } }), "/a/b" },
        { object({ { "description", JSONValue("d") }, { "pattern", JSONValue("*.h") } }), "*.h" },
        { object({ { "query", JSONValue("q") } }), "" },
        { JSONValue("not an object"), "" },
        { object({ { "command", JSONValue("ls\npwd") } }), "ls pwd" },
        { object({ { "url", JSONValue(hundred) } }), hundred },
        { object({ { "url", JSONValue(hundred + "b") } }), std::string(99, 'a') + "…" },
        // Characters, not bytes: 101 accented letters keep 99 of them.
        { object({ { "path", JSONValue(repeated("é", 101)) } }), repeated("é", 99) + "…" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolSummary(c.input), c.summary);
}

TEST(EventRendererTests, RendersEachEventCase)
{
    using Reason = AgentStopReason;
    struct Case {
        AgentEvent event;
        std::string text;
    };
    // A tool use prints its name and summary on a line of its own; an empty summary leaves a
    // trailing space. A tool result shows its first line and counts the rest, so "x\ny\n" reports
    // "+2 more lines". A first line that is too long is cut to 99 characters and an ellipsis, like
    // a summary.
    const Case cases[] = {
        { AgentEvent::text("partial answer"), "partial answer" },
        { AgentEvent::thinking("hmm"), "" },
        { AgentEvent::toolUse("t1", "Bash", object({ { "command", JSONValue("ls -la") } })), "\n▸ Bash ls -la\n" },
        { AgentEvent::toolUse("t1", "TodoWrite", object({})), "\n▸ TodoWrite \n" },
        { AgentEvent::toolResult("t1", ToolOutput("x\ny\n", false)), "  ↳ x (+2 more lines)\n" },
        { AgentEvent::toolResult("t1", ToolOutput("", true)), "  ↳ error: \n" },
        { AgentEvent::toolResult("t1", ToolOutput("one line", false)), "  ↳ one line\n" },
        { AgentEvent::toolResult("t1", ToolOutput(std::string(101, 'z') + "\nmore", false)),
            "  ↳ " + std::string(99, 'z') + "… (+1 more lines)\n" },
        { AgentEvent::finished(Reason::failed("boom")), "\n[error: boom]\n" },
        { AgentEvent::finished(Reason::blockedByHook("no")), "\n[prompt blocked by hook: no]\n" },
        { AgentEvent::finished(Reason::stoppedByHook(std::nullopt)), "\n[stopped by hook]\n" },
        { AgentEvent::finished(Reason::stoppedByHook("done")), "\n[stopped by hook: done]\n" },
        { AgentEvent::finished(Reason::completed()), "" },
        { AgentEvent::finished(Reason::maxTurns()), "\n[stopped: turn limit reached]\n" },
        { AgentEvent::finished(Reason::cancelled()), "\n[cancelled]\n" },
        { AgentEvent::compacted(120, 8), "\n[context compacted: 120 → 8 messages]\n" },
        { AgentEvent::compactionFailed("too big"), "\n[could not compact the context: too big]\n" },
        { AgentEvent::contextUsage({}), "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventRenderer::render(c.event), c.text) << c.text;
}
