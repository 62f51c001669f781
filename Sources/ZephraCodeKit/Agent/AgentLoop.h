#pragma once

#include "ZephraCodeKit/Agent/AgentEvent.h"
#include "ZephraCodeKit/Tooling/AgentTool.h"
#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Agent/DeferredTools.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraCodeKit/Agent/ToolSearchTool.h"
#include "ZephraCodeKit/Hooks/HookInput.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraModelKit/ModelProvider.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class AutoClassifier;
class HookRunner;
class PermissionModeBox;
class SessionAllowRules;
class WorkingConversation;

// Runs one user prompt to completion against a model provider: streams each
// reply to the host, prepares and runs the reply's tool calls, feeds the
// results back, compacts the context and stops by fixed rules. One object
// serves one run; it owns none of the shared services it holds.
class AgentLoop final {
public:
    // Asks the user to approve a call; answers true to run it. Blocks until the
    // user answers; a cancelled wait answers false.
    using Approver = std::function<bool(const ToolCall& call, const PermissionDecision& decision, std::stop_token)>;
    using EffortReader = std::function<std::optional<ReasoningEffort>()>;
    using ModeReader = std::function<PermissionMode()>;
    // Told the whole conversation once the prompt is in it and after every
    // round of tool calls.
    using ProgressHandler = std::function<void(const std::vector<Message>& messages, std::stop_token)>;
    // Called inline on the run's thread, never twice at once.
    using EventHandler = std::function<void(const AgentEvent& event)>;

    // Everything a loop is built from. Designated initialisers keep call sites
    // readable; `permissions` and `context` have no default and must be given.
    struct Configuration {
        std::shared_ptr<const ModelProvider> provider {};
        std::vector<std::shared_ptr<const AgentTool>> tools {};
        PermissionEngine permissions;
        Approver approver {};
        ToolContext context;
        std::string systemPrompt {};
        int maxTurns = 0;
        std::shared_ptr<const HookRunner> hooks {};
        std::optional<ContextCompactor> compactor {};
        std::string sessionID {};
        std::string transcriptPath {};
        std::shared_ptr<SessionAllowRules> sessionAllowRules {};
        bool announcesBackgroundJobs = false;
        EffortReader effort = [] { return std::optional<ReasoningEffort>(); };
        std::shared_ptr<ToolFilter> toolFilter {};
        std::shared_ptr<AutoClassifier> autoClassifier {};
        // Read under its lock at each decision unless `currentMode` is given.
        std::shared_ptr<PermissionModeBox> modeBox {};
        // Shared with the session so loaded tools stay loaded; a new empty
        // record when absent.
        std::shared_ptr<DeferredTools> deferredTools {};
        ModeReader currentMode {};
        bool firesTurnHooks = false;
        ProgressHandler onProgress {};
    };

    // The limit of one tool output, in characters.
    static constexpr std::size_t outputLimit = 120000;
    static constexpr std::size_t maxConcurrentReadOnlyRuns = 8;
    static constexpr int maxContinuations = 3;
    static constexpr int maxStopHookContinuations = 3;

    explicit AgentLoop(Configuration configuration);
    ~AgentLoop();
    AgentLoop(const AgentLoop&) = delete;
    AgentLoop& operator=(const AgentLoop&) = delete;

    // Never throws: every failure of the model, tools, hooks and compaction is
    // reported in the result's stop reason, and `finished` is always the last
    // event. Cancelling `token` stops the run at the next safe point.
    AgentResult run(std::string prompt, std::vector<Message> history, const EventHandler& onEvent = {},
        std::stop_token token = {});
    // The same with a history lent rather than given: one whose size
    // estimates are already known, so a long history is neither copied nor
    // weighed again on every run. The run changes it in place and leaves the
    // whole conversation in it, also when it throws (as far as it had got);
    // the result's messages share it.
    AgentResult runWith(std::string prompt, WorkingConversation& history, const EventHandler& onEvent = {},
        std::stop_token token = {});

    // The tool specs of the next request: all of them up to 128; beyond that
    // MCP tools are held back behind "ToolSearch" and only the most recently
    // loaded are offered.
    std::vector<ToolSpec> offeredTools();
    // Notices of background and terminal commands that finished since the last
    // call, as text blocks (empty unless the loop announces them).
    std::vector<ContentBlock> finishedBackgroundNotices();

    // The output cut to `outputLimit` characters with a notice saying so.
    static ToolOutput capped(ToolOutput output);
    // The first string among "command", "file_path", "notebook_path", "path",
    // "url" of the input.
    static std::optional<std::string> primaryField(const JSONValue& input);

    const std::vector<ToolSpec>& toolSpecs() const { return m_toolSpecs; }
    const std::map<std::string, std::shared_ptr<const AgentTool>, std::less<>>& tools() const { return m_tools; }
    const std::shared_ptr<DeferredTools>& deferred() const { return m_deferred; }
    bool hasModeReader() const { return static_cast<bool>(m_currentMode); }
    std::optional<PermissionMode> currentModeNow() const;

private:
    struct Call {
        std::string id;
        std::string name;
        JSONValue input;
    };
    struct Cleared {
        std::string name;
        std::shared_ptr<const AgentTool> tool;
        JSONValue input;
        ToolContext context;
        std::int64_t credits = 0;
    };
    struct Execution {
        ToolOutput output;
        std::optional<AgentStopReason> stop;
        std::int64_t credits = 0;
        TokenUsage usage;
    };
    // Settled calls end without running; cleared ones may run.
    using Preparation = std::variant<Execution, Cleared>;
    struct OfferedTools {
        std::vector<ToolSpec> specs;
        // Index of each spec in `m_toolSpecs`; `searchSpec` for ToolSearch.
        std::vector<std::size_t> sources;
    };
    static constexpr std::size_t searchSpec = static_cast<std::size_t>(-1);
    struct RunState;
    struct Reply;

    // Tool rounds.
    std::vector<Execution> executeTurn(const std::vector<Call>& calls, const std::string& request,
        const EventHandler& onEvent, const std::stop_token& token);
    Execution finalize(const Cleared& cleared, const ToolOutput& output, const std::stop_token& token);
    Preparation prepare(const std::string& name, const JSONValue& input, const std::string& request,
        const std::stop_token& token);
    static ToolOutput perform(const Cleared& cleared, const std::stop_token& token);
    static std::optional<std::string> compactJSON(const JSONValue& value);
    bool isReadOnlyCall(const std::string& name) const;

    // Turn cycle.
    AgentResult runLoop(const std::string& prompt, WorkingConversation& history, const EventHandler& onEvent,
        const std::stop_token& token);
    std::optional<AgentStopReason> turn(RunState& state, const EventHandler& onEvent, const std::stop_token& token);
    bool compactIfNeeded(RunState& state, const EventHandler& onEvent, const std::stop_token& token);
    std::optional<AgentStopReason> streamReply(RunState& state, Reply& reply, const OfferedTools& offered,
        const EventHandler& onEvent, const std::stop_token& token);
    void keepUnfinished(RunState& state, const Reply& reply, const std::string& note, const EventHandler& onEvent);
    ContextUsage contextUsage(const RunState& state, const Reply& reply, const OfferedTools& offered);
    std::optional<AgentStopReason> decide(RunState& state, const Reply& reply, const EventHandler& onEvent,
        const std::stop_token& token);
    OfferedTools offer();
    std::int64_t offeredWeight(const OfferedTools& offered);
    HookInput hookInput(HookEvent event) const;

    std::shared_ptr<const ModelProvider> m_provider;
    std::map<std::string, std::shared_ptr<const AgentTool>, std::less<>> m_tools;
    std::vector<ToolSpec> m_toolSpecs;
    PermissionEngine m_permissions;
    Approver m_approver;
    ToolContext m_context;
    std::string m_systemPrompt;
    int m_maxTurns;
    std::shared_ptr<const HookRunner> m_hooks;
    std::optional<ContextCompactor> m_compactor;
    std::string m_sessionID;
    std::string m_transcriptPath;
    std::shared_ptr<SessionAllowRules> m_sessionAllowRules;
    bool m_announcesBackgroundJobs;
    EffortReader m_effort;
    std::shared_ptr<ToolFilter> m_toolFilter;
    std::shared_ptr<AutoClassifier> m_autoClassifier;
    ModeReader m_currentMode;
    bool m_firesTurnHooks;
    std::shared_ptr<DeferredTools> m_deferred;
    std::shared_ptr<ToolSearchTool> m_toolSearch;
    ProgressHandler m_onProgress;

    // Size shares of the tool specs for the context report, worked out once.
    std::vector<std::optional<std::int64_t>> m_specWeights;
    std::string m_lastSearchDescription;
    std::int64_t m_lastSearchWeight = 0;
    std::optional<std::int64_t> m_systemPromptTokens;
};

} // namespace zephra
