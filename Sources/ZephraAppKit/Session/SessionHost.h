#pragma once

#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <memory>
#include <string>
#include <vector>

namespace zephra {

class AgentDriver;
class CodeEngine;

// A started session: its stored transcript's id, the driver its view model
// uses, and the stored sessions of its project. Calls block (worker threads
// only) and pass the engine's errors through unchanged.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual const std::string& sessionID() const = 0;
    virtual std::shared_ptr<AgentDriver> driver() const = 0;
    virtual std::vector<SessionSummary> sessions() = 0;
    virtual void renameSession(const std::string& id, const std::string& title) = 0;
    virtual void deleteSession(const std::string& id) = 0;
    // Later turns are refused; background jobs and MCP servers stop.
    virtual void shutdown() = 0;
};

// The host of a `CodeEngine`.
class EngineSessionHost final : public SessionHost {
public:
    explicit EngineSessionHost(std::shared_ptr<CodeEngine> engine);

    const std::shared_ptr<CodeEngine>& engine() const { return m_engine; }
    const std::string& sessionID() const override { return m_sessionID; }
    std::shared_ptr<AgentDriver> driver() const override { return m_driver; }
    std::vector<SessionSummary> sessions() override;
    void renameSession(const std::string& id, const std::string& title) override;
    void deleteSession(const std::string& id) override;
    void shutdown() override;

private:
    std::shared_ptr<CodeEngine> m_engine;
    std::string m_sessionID;
    std::shared_ptr<AgentDriver> m_driver;
};

} // namespace zephra
