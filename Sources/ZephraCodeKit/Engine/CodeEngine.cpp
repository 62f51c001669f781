// Start-up of a session and the engine's simple reads. The turn is in
// CodeEngineTurns.cpp, the tool set in CodeEngineTools.cpp.
//
// Design: the engine is one object whose state sits behind one mutex that is
// never held across anything slow (a tool, a model request, a host callback,
// a store write); the turn runs on the caller's thread with the mutex free,
// so the host may read or change the session meanwhile. What a running loop
// must see change lives in small shared objects with locks of their own
// (model selection, mode box, tool filter, session rules, deferred tools,
// tool list). The background MCP connection is the only work the engine runs
// on a thread of its own, in a scope stopped by shutdown and joined when the
// engine goes.
#include "ZephraCodeKit/Engine/CodeEngine.h"

#include "ZephraCodeKit/Agent/DeferredTools.h"
#include "ZephraCodeKit/Agent/HistoryRepair.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraCodeKit/Engine/SessionMCPServers.h"
#include "ZephraCodeKit/Hooks/CommandHookRunner.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
#include "ZephraCodeKit/Permissions/AutoClassifier.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Permissions/SessionAllowRules.h"
#include "ZephraCodeKit/Permissions/Settings.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Sessions/SessionNames.h"
#include "ZephraCodeKit/Skills/ClaudePluginSources.h"
#include "ZephraCodeKit/Skills/SubagentDefinition.h"
#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraCodeKit/Tooling/SchedulerStore.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <unistd.h>

namespace zephra {


namespace {

void checkStop(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancellationError();
}

void append(std::vector<std::string>& notes, const std::vector<std::string>& more)
{
    notes.insert(notes.end(), more.begin(), more.end());
}

} // namespace

CodeEngine::CodeEngine(EngineConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_permissions({}, PermissionMode::defaultMode, m_configuration.projectDirectory, {}, m_configuration.homeDirectory)
    , m_context(m_configuration.projectDirectory)
    , m_background(std::make_unique<TaskScope>())
{
}

CodeEngine::~CodeEngine()
{
    // The background connection uses the engine: stop and join it first.
    m_background.reset();
}

std::shared_ptr<CodeEngine> CodeEngine::start(EngineConfiguration configuration, std::optional<std::string> resume,
    std::stop_token token)
{
    std::shared_ptr<CodeEngine> engine(new CodeEngine(std::move(configuration)));
    CodeEngine& e = *engine;
    const EngineConfiguration& config = e.m_configuration;
    const auto& project = config.projectDirectory;
    const auto& home = config.homeDirectory;
    std::vector<std::string> notes;
    Setup setup;

    setup.mergedEnvironment = SpawnSupport::currentEnvironment();
    for (const auto& [name, value] : config.environment)
        setup.mergedEnvironment[name] = value;

    // Settings: a project the user has not trusted contributes no layer.
    Settings userSettings = SettingsLoader::load(home, SettingsLoader::untrustedProjectDirectory);
    Settings settings = config.trustProject ? SettingsLoader::load(home, project) : userSettings;
    append(notes, settings.diagnostics);

    PermissionMode mode = config.permissionMode.value_or(settings.defaultMode.value_or(PermissionMode::defaultMode));
    e.m_permissionStore.emplace(home / ".zephra");
    auto rules = settings.permissionRules;
    try {
        auto stored = e.m_permissionStore->entries();
        rules.insert(rules.end(), stored.begin(), stored.end());
    } catch (const std::exception& error) {
        notes.push_back(std::string("permissions.json ignored: ") + error.what());
    }
    std::vector<std::filesystem::path> additional(settings.additionalDirectories.begin(), settings.additionalDirectories.end());
    e.m_permissions = PermissionEngine(std::move(rules), mode, project, additional, home);

    e.m_autoClassifier = std::make_shared<AutoClassifier>(
        config.providerFactory ? config.providerFactory(config.autoClassifierModel) : nullptr, 8);
    e.m_modeBox = std::make_shared<PermissionModeBox>(mode);
    e.m_sessionRules = std::make_shared<SessionAllowRules>();
    e.m_toolFilter = std::make_shared<ToolFilter>();
    e.m_deferredTools = std::make_shared<DeferredTools>();

    e.m_hooks = CommandHookRunner::fromSettings(settings, project, config.environment, notes);

    std::vector<SkillSource> skillSources = {
        { SkillScope::user, home / ".zephra" },
        { SkillScope::user, home / ".claude" },
    };
    if (userSettings.raw[ClaudePluginSources::settingKey] == JSONValue(true)) {
        auto plugins = ClaudePluginSources::discover(home, project);
        skillSources.insert(skillSources.end(), plugins.sources.begin(), plugins.sources.end());
        append(notes, plugins.notes);
    }
    skillSources.push_back({ SkillScope::project, project / ".zephra" });
    skillSources.push_back({ SkillScope::project, project / ".claude" });
    e.m_skills = SkillCatalog::discover(skillSources);
    append(notes, e.m_skills.diagnostics);

    setup.subagents = SubagentCatalog::discover({ { SkillScope::user, home }, { SkillScope::project, project } });
    append(notes, setup.subagents.diagnostics);
    checkStop(token);

    if (!config.mcpInBackground) {
        auto approved = SessionMCPServers::approvedServers(config, userSettings, settings, project, setup.mergedEnvironment, token);
        append(notes, approved.notes);
        if (!approved.servers.empty()) {
            auto connected = SessionMCPServers::connect(approved.servers, config, project, token);
            append(notes, connected.notes);
            setup.manager = connected.manager;
        }
    }

    // Servers already started must not outlive a start-up that fails now.
    try {
        checkStop(token);
        e.m_store.emplace(config.dataDirectory / "projects", project);
        bool countChanged = false;
        if (resume) {
            LoadedSession loaded = e.m_store->load(*resume);
            std::size_t loadedCount = loaded.messages.size();
            // In place: a long history is not copied to mend its last turn.
            auto firstRepaired = HistoryRepair::pairToolCallsInPlace(loaded.messages);
            countChanged = loaded.messages.size() != loadedCount;
            if (firstRepaired) {
                try {
                    append(notes, e.m_store->rewrite(*resume, loaded.messages, loaded));
                } catch (const std::exception& error) {
                    notes.push_back(std::string("session file not rewritten after repair: ") + error.what());
                }
            }
            append(notes, loaded.diagnostics);
            e.m_sessionID = *resume;
            e.m_messages.replaceAll(std::move(loaded.messages));
        } else {
            e.m_sessionID = e.m_store->create();
        }
        e.m_checkpointStore = CheckpointStore::open(config.dataDirectory / "checkpoints" / e.m_sessionID);
        if (countChanged)
            e.m_checkpointStore->forgetMessageCounts();
    } catch (...) {
        if (setup.manager)
            setup.manager->shutdown();
        throw;
    }

    std::shared_ptr<const SandboxPolicy> sandbox;
    SandboxConfig sandboxConfig = config.sandbox.value_or(settings.sandbox);
    if (sandboxConfig.enabled) {
        auto policy = std::make_shared<SandboxPolicy>(
            SandboxPolicy::make(project, home, sandboxConfig, settings.additionalDirectories));
        // Only whether it is there: its trial run costs a start that runs no
        // command; the first Bash call makes it (and says when it fails).
        if (::access(policy->executable.c_str(), X_OK) != 0) {
            notes.push_back("sandbox: " + policy->executable + " not found"
                + "; shell commands will be refused unless run outside the sandbox");
        }
        sandbox = std::move(policy);
    }

    e.m_jobs = std::make_shared<BackgroundJobs>();
    std::shared_ptr<Scheduler> scheduler;
    if (config.schedulerEnabled) {
        auto file = config.dataDirectory / "scheduled" / (projectKey(project) + ".json");
        scheduler = std::make_shared<Scheduler>(Calendar::current(), 50, std::make_shared<SchedulerStore>(file));
    }

    ToolContext context(project, std::make_shared<ReadTracker>(), std::make_shared<ShellState>(project),
        std::make_shared<TodoStore>());
    context.checkpoints = e.m_checkpointStore;
    context.sandbox = sandbox;
    context.background = e.m_jobs;
    context.scheduler = scheduler;
    context.workspace = std::make_shared<WorkspaceState>();
    context.terminal = config.terminal;
    e.m_context = std::move(context);

    e.buildTools(setup);
    e.m_mcp = setup.manager;
    e.m_diagnostics = std::move(notes);

    if (config.mcpInBackground) {
        e.connectInBackground([&e, userSettings, settings, environment = setup.mergedEnvironment](std::stop_token stop) {
            auto approved = SessionMCPServers::approvedServers(e.m_configuration, userSettings, settings,
                e.m_configuration.projectDirectory, environment, stop);
            return std::make_pair(std::move(approved.servers), std::move(approved.notes));
        });
    }
    return engine;
}

void CodeEngine::connectInBackground(
    std::function<std::pair<std::map<std::string, MCPServerConfig>, std::vector<std::string>>(std::stop_token)> source)
{
    {
        std::lock_guard lock(m_mutex);
        m_mcpConnecting = true;
    }
    m_background->spawn([this, source = std::move(source)](std::stop_token stop) {
        struct Done {
            CodeEngine& engine;
            ~Done()
            {
                std::lock_guard lock(engine.m_mutex);
                engine.m_mcpConnecting = false;
                engine.m_mcpChanged.notify_all();
            }
        } done { *this };
        std::vector<std::string> notes;
        try {
            auto [servers, found] = source(stop);
            notes = std::move(found);
            if (!servers.empty() && !stop.stop_requested()) {
                auto connected = SessionMCPServers::connect(servers, m_configuration, m_configuration.projectDirectory, stop);
                append(notes, connected.notes);
                attach(connected.manager, std::move(notes));
                return;
            }
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            notes.push_back(std::string("MCP servers not started: ") + error.what());
        }
        std::lock_guard lock(m_mutex);
        append(m_diagnostics, notes);
    });
}

void CodeEngine::attach(std::shared_ptr<MCPManager> manager, std::vector<std::string> notes)
{
    std::unique_lock lock(m_mutex);
    if (m_isShutDown) {
        lock.unlock();
        manager->shutdown();
        return;
    }
    std::set<std::string> taken;
    for (const auto& tool : m_tools)
        taken.insert(tool->name());
    std::vector<std::shared_ptr<const AgentTool>> added;
    for (const auto& tool : manager->tools()) {
        if (taken.insert(tool->name()).second)
            added.push_back(tool);
    }
    m_tools.insert(m_tools.end(), added.begin(), added.end());
    m_subagentTools->append(added);
    m_mcp = std::move(manager);
    append(m_diagnostics, notes);
}

std::vector<Message> CodeEngine::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.settled();
}

std::vector<std::string> CodeEngine::diagnostics() const
{
    std::lock_guard lock(m_mutex);
    return m_diagnostics;
}

PermissionEngine CodeEngine::permissions() const
{
    std::lock_guard lock(m_mutex);
    return m_permissions;
}

PermissionMode CodeEngine::permissionMode() const
{
    std::lock_guard lock(m_mutex);
    return m_permissions.mode;
}

std::vector<std::string> CodeEngine::toolNames() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_tools.size());
    for (const auto& tool : m_tools)
        names.push_back(tool->name());
    return names;
}

std::map<std::string, MCPServerStatus> CodeEngine::mcpStatuses() const
{
    std::shared_ptr<MCPManager> manager;
    {
        std::lock_guard lock(m_mutex);
        manager = m_mcp;
    }
    return manager ? manager->statuses() : std::map<std::string, MCPServerStatus>();
}

void CodeEngine::waitForMCP(std::stop_token token) const
{
    std::unique_lock lock(m_mutex);
    if (!m_mcpChanged.wait(lock, token, [this] { return !m_mcpConnecting; }))
        throw CancellationError();
}

std::vector<TodoItem> CodeEngine::todos() const
{
    return m_context.todos->items();
}

bool CodeEngine::isTurnRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_turnRunning;
}

bool CodeEngine::isShutDown() const
{
    std::lock_guard lock(m_mutex);
    return m_isShutDown;
}

void CodeEngine::note(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_diagnostics.push_back(std::move(text));
}

void CodeEngine::shutdown()
{
    std::shared_ptr<MCPManager> manager;
    {
        std::lock_guard lock(m_mutex);
        m_isShutDown = true;
        manager = m_mcp;
    }
    // A connection still under way closes what it opened when it sees the
    // flag (attach); the stop ends its waits for approvals and servers.
    m_background->requestStop();
    m_jobs->shutdown();
    if (manager)
        manager->shutdown();
}

} // namespace zephra
