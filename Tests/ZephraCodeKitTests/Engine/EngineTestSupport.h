/*
 * Shared fixtures for engine tests. EngineHarness makes a scratch home and project, and builds
 * engine arguments whose provider factory hands back its one scripted provider, so a test scripts
 * replies and then starts or resumes a CodeEngine against them. Latch lets a test hold a
 * background thread at a chosen point and release it later. texts reduces messages to their text
 * for comparison.
 */
#pragma once

#include "ZephraCodeKitTests/Agent/AgentTestDoubles.h"
#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Engine/CodeEngine.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zephra::testing {

// A home, a data folder and a project in a scratch folder, and a scripted
// model behind the engine's provider factory.
struct EngineHarness {
    // Must stay the first member: members initialise in declaration order, and home, project and
    // data are all built from it (data through home).
    ScratchFolder scratch;
    std::filesystem::path home = scratch / "home";
    std::filesystem::path project = scratch / "project";
    std::filesystem::path data = home / ".zephra";
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();

    EngineHarness()
    {
        // Only home and project are made here; the data folder is not created.
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(project);
    }

    EngineConfiguration::Arguments arguments() const
    {
        // The lambda captures a copy of the shared pointer rather than this, so it does not depend
        // on the harness's address; whatever model name it is asked for, it returns this same
        // provider.
        auto model = provider;
        return EngineConfiguration::Arguments {
            .projectDirectory = project,
            .homeDirectory = home,
            .dataDirectory = data,
            .modelName = "test-model",
            .contextWindow = 200000,
            .permissionMode = PermissionMode::bypassPermissions,
            .trustProject = true,
            .worktreesDirectory = scratch / "worktrees",
            .providerFactory = [model](const std::optional<std::string>&) -> std::shared_ptr<const ModelProvider> { return model; },
            // Tests that want the sandbox turn it on: whether bubblewrap can
            // confine here decides a diagnostic.
            .sandbox = SandboxConfig { .enabled = false },
            .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
            .approveMCPServer = [](const std::string&, const MCPServerConfig&, std::stop_token) { return true; },
        };
    }

    std::shared_ptr<CodeEngine> start(std::optional<std::string> resume = std::nullopt,
        const std::function<void(EngineConfiguration&)>& adjust = {}) const
    {
        // adjust runs after the configuration is built from arguments() and before the engine
        // starts, so a test can change any setting; resume is passed on unchanged.
        EngineConfiguration configuration(arguments());
        if (adjust)
            adjust(configuration);
        return CodeEngine::start(std::move(configuration), std::move(resume));
    }

    std::filesystem::path sessionFile(const std::string& id) const
    {
        // Gives data/projects/<folderName(project)>/<id>.jsonl, the same root and project that
        // store() uses.
        return data / "projects" / SessionStore::folderName(project) / (id + ".jsonl");
    }
    SessionStore store() const { return SessionStore(data / "projects", project); }
};

// Holds whoever passes until the test opens it.
class Latch {
public:
    void arrive()
    {
        // arrive sets the flag and notifies before it waits, so a waitForArrival caller wakes even
        // while this thread stays parked; the wait releases the mutex so open() can take it.
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    void waitForArrival()
    {
        std::unique_lock lock(m_mutex);
        // Returns at once if arrival already happened; the predicate also guards against spurious
        // wake-ups.
        m_changed.wait(lock, [&] { return m_arrived; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        // Neither flag is ever reset, so the latch is one-shot: after open, later arrive calls
        // pass straight through.
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Keeps the message order, one string per message; no messages gives an empty vector.
inline std::vector<std::string> texts(const std::vector<Message>& messages)
{
    std::vector<std::string> all;
    for (const auto& message : messages)
        all.push_back(message.text());
    return all;
}

} // namespace zephra::testing
