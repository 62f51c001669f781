// The agent loop's own work per round of tool calls (streaming a reply into
// the conversation, the offer of tools, preparation, the round, the context
// report), with the model and the tool reduced to almost nothing, over
// histories of different lengths. The reported time of each benchmark is the
// cost of one extra round: a run of 1 round and a run of 1 + N rounds are
// timed and the difference divided by N, so the per-run set-up (taking over
// the history) is left out.

#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using namespace zephra;

constexpr int extraRounds = 200;

// Replies with one tool call per request until the script runs out, then with
// a plain answer. It never looks at the conversation.
class ToolCallingModel final : public ModelProvider {
public:
    explicit ToolCallingModel(int toolRounds)
        : m_toolRounds(toolRounds)
    {
    }
    ModelEventStream stream(const ModelRequest&) const override
    {
        auto [sender, channel] = ModelEventStream::make();
        int round = m_requests.fetch_add(1);
        sender.send(ModelEvent::text("Looking at the next file."));
        if (round < m_toolRounds) {
            sender.send(ModelEvent::toolUse("call_" + std::to_string(round), "Look",
                JSONValue::object({ { "file_path", "src/file" + std::to_string(round) + ".cpp" } })));
            sender.send(ModelEvent::usage({ 1200, 40, 1000, 0 }));
            sender.send(ModelEvent::stop(ModelStopReason::toolUse));
        } else {
            sender.send(ModelEvent::usage({ 1200, 10, 1000, 0 }));
            sender.send(ModelEvent::stop(ModelStopReason::endTurn));
        }
        sender.finish();
        return std::move(channel);
    }

private:
    int m_toolRounds;
    mutable std::atomic<int> m_requests { 0 };
};

class LookTool final : public AgentTool {
public:
    std::string name() const override { return "Look"; }
    std::string description() const override { return "Returns a short fixed text."; }
    JSONValue inputSchema() const override
    {
        return JSONValue::object({ { "type", "object" },
            { "properties", JSONValue::object({ { "file_path", JSONValue::object({ { "type", "string" } }) } }) } });
    }
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue&, const ToolContext&, std::stop_token) const override
    {
        return ToolOutput("1\tint main() { return 0; }", false);
    }
};

// A coding session's worth of messages: prompts, replies with tool calls and
// their results, with some MCP calls among them.
std::vector<Message> history(int count)
{
    std::vector<Message> messages;
    messages.reserve(static_cast<std::size_t>(count));
    for (int i = 0; static_cast<int>(messages.size()) < count; ++i) {
        std::string id = "toolu_" + std::to_string(i);
        std::string tool = i % 10 == 0 ? "mcp__docs__search" : "Read";
        messages.push_back(Message { Role::assistant,
            { TextBlock { "Next I will read the file that defines the parser and check its error handling." },
                ToolUseBlock { id, tool, JSONValue::object({ { "file_path", "src/parser" + std::to_string(i) + ".cpp" } }) } },
            std::nullopt });
        messages.push_back(Message { Role::user,
            { ToolResultBlock { id, std::string(600, 'x') + "\n" + std::string(200, 'y'), false } }, std::nullopt });
    }
    messages.resize(static_cast<std::size_t>(count));
    messages.front() = Message::user("Please review the parser and fix what you find.");
    return messages;
}

std::vector<std::shared_ptr<const AgentTool>> tools()
{
    std::vector<std::shared_ptr<const AgentTool>> list { std::make_shared<LookTool>() };
    return list;
}

AgentLoop makeLoop(int toolRounds)
{
    return AgentLoop(AgentLoop::Configuration {
        .provider = std::make_shared<ToolCallingModel>(toolRounds),
        .tools = tools(),
        .permissions = PermissionEngine({}, PermissionMode::bypassPermissions, "/tmp/project", {}, "/tmp/home"),
        .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
        .context = ToolContext("/tmp/project"),
        .systemPrompt = std::string(12000, 'p'),
        .maxTurns = 1000,
        .compactor = ContextCompactor { 100000000, 0.8, 3 },
        .sessionID = "bench",
        .transcriptPath = "/tmp/bench.jsonl",
    });
}

double timedRun(int toolRounds, std::vector<Message> messages)
{
    AgentLoop loop = makeLoop(toolRounds);
    std::size_t events = 0;
    auto start = std::chrono::steady_clock::now();
    auto result = loop.run("Continue.", std::move(messages), [&](const AgentEvent&) { ++events; });
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(result.messages.size());
    benchmark::DoNotOptimize(events);
    return elapsed;
}

void BM_AgentLoopRound(benchmark::State& state)
{
    const auto base = history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double one = timedRun(1, base);
        double many = timedRun(1 + extraRounds, base);
        state.SetIterationTime(std::max(many - one, 0.0) / extraRounds);
    }
    state.counters["history"] = static_cast<double>(base.size());
}

BENCHMARK(BM_AgentLoopRound)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30)->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
