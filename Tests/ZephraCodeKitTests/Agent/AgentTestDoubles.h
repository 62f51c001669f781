#pragma once

#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Hooks/HookRunner.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraModelKit/ModelProvider.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra::testing {

// One reply of a scripted model: its events, then a normal end, a failure, or
// a stream left open until the consumer gives up.
struct ScriptedResponse {
    std::vector<ModelEvent> events {};
    std::exception_ptr failure {};
    bool staysOpen = false;

    static ScriptedResponse text(std::string text, ModelStopReason stop = ModelStopReason::endTurn)
    {
        return { { ModelEvent::text(std::move(text)), ModelEvent::stop(stop) }, nullptr, false };
    }
    static ScriptedResponse toolCalls(std::vector<ModelEvent::ToolUse> calls, ModelStopReason stop = ModelStopReason::toolUse)
    {
        ScriptedResponse reply;
        for (auto& call : calls)
            reply.events.push_back(ModelEvent::toolUse(call.id, call.name, call.input));
        reply.events.push_back(ModelEvent::stop(stop));
        return reply;
    }
};

// A model that answers each request with the next scripted reply and keeps
// every request it was sent.
class ScriptedProvider final : public ModelProvider {
public:
    void add(ScriptedResponse reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies.push_back(std::move(reply));
    }
    // Answers requests the queue does not cover.
    void setResponder(std::function<ScriptedResponse(const ModelRequest&)> responder)
    {
        std::lock_guard lock(m_mutex);
        m_responder = std::move(responder);
    }

    ModelEventStream stream(const ModelRequest& request) const override
    {
        ScriptedResponse reply;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            if (!m_replies.empty()) {
                reply = std::move(m_replies.front());
                m_replies.pop_front();
            } else if (m_responder) {
                reply = m_responder(request);
            } else {
                reply.failure = std::make_exception_ptr(std::runtime_error("no scripted reply"));
            }
        }
        auto [sender, channel] = ModelEventStream::make();
        for (auto& event : reply.events)
            sender.send(std::move(event));
        if (reply.failure)
            sender.fail(reply.failure);
        else if (reply.staysOpen) {
            std::lock_guard lock(m_mutex);
            m_open.push_back(std::move(sender));
        } else
            sender.finish();
        return std::move(channel);
    }

    std::vector<ModelRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t requestCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::deque<ScriptedResponse> m_replies;
    mutable std::vector<ModelRequest> m_requests;
    mutable std::vector<ChannelSender<ModelEvent>> m_open;
    std::function<ScriptedResponse(const ModelRequest&)> m_responder;
};

using ToolBody = std::function<ToolOutput(const JSONValue& input, const ToolContext& context, std::stop_token)>;

class FakeTool final : public AgentTool {
public:
    FakeTool(std::string name, bool readOnly, ToolBody body = {})
        : m_name(std::move(name))
        , m_readOnly(readOnly)
        , m_body(std::move(body))
    {
    }
    std::string name() const override { return m_name; }
    std::string description() const override { return "Test tool " + m_name + "."; }
    JSONValue inputSchema() const override { return JSONValue::object({ { "type", "object" } }); }
    bool isReadOnly() const override { return m_readOnly; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override
    {
        if (m_body)
            return m_body(input, context, token);
        return ToolOutput("ran " + m_name, false);
    }

private:
    std::string m_name;
    bool m_readOnly;
    ToolBody m_body;
};

inline std::shared_ptr<const AgentTool> tool(std::string name, bool readOnly = false, ToolBody body = {})
{
    return std::make_shared<FakeTool>(std::move(name), readOnly, std::move(body));
}

// Hooks that answer from a function and remember every input.
class ScriptedHooks final : public HookRunner {
public:
    explicit ScriptedHooks(std::function<HookOutcome(const HookInput&)> answer = {})
        : m_answer(std::move(answer))
    {
    }
    HookOutcome run(const HookInput& input, std::stop_token) const override
    {
        {
            std::lock_guard lock(m_mutex);
            m_inputs.push_back(input);
        }
        return m_answer ? m_answer(input) : HookOutcome {};
    }
    std::vector<HookInput> inputs() const
    {
        std::lock_guard lock(m_mutex);
        return m_inputs;
    }
    std::vector<HookInput> inputs(HookEvent event) const
    {
        std::vector<HookInput> matching;
        for (auto& input : inputs()) {
            if (input.event == event)
                matching.push_back(input);
        }
        return matching;
    }

private:
    std::function<HookOutcome(const HookInput&)> m_answer;
    mutable std::mutex m_mutex;
    mutable std::vector<HookInput> m_inputs;
};

inline ModelEvent::ToolUse call(std::string id, std::string name, JSONValue input = JSONValue::object({}))
{
    return { std::move(id), std::move(name), std::move(input) };
}

inline PermissionEngine permissiveEngine(PermissionMode mode = PermissionMode::bypassPermissions,
    std::vector<PermissionRuleEntry> rules = {})
{
    return PermissionEngine(std::move(rules), mode, "/tmp/zephra-agent-project", {}, "/tmp/zephra-agent-home");
}

// A loop set-up with every optional part absent and every call allowed.
struct LoopSetup {
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::vector<std::shared_ptr<const AgentTool>> tools;

    AgentLoop::Configuration configuration() const
    {
        return AgentLoop::Configuration {
            .provider = provider,
            .tools = tools,
            .permissions = permissiveEngine(),
            .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
            .context = ToolContext("/tmp/zephra-agent-project"),
            .systemPrompt = "You are a test.",
            .maxTurns = 50,
        };
    }
};

// Collects a run's events on the run's own thread.
struct EventLog {
    std::vector<AgentEvent> events;
    AgentLoop::EventHandler handler()
    {
        return [this](const AgentEvent& event) { events.push_back(event); };
    }
    template<typename T>
    std::vector<T> all() const
    {
        std::vector<T> found;
        for (const auto& event : events) {
            if (const auto* value = event.as<T>())
                found.push_back(*value);
        }
        return found;
    }
    std::size_t count(auto predicate) const
    {
        std::size_t n = 0;
        for (const auto& event : events)
            n += predicate(event) ? 1 : 0;
        return n;
    }
};

} // namespace zephra::testing
