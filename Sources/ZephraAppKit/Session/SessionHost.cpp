/*
 * Adapts a `CodeEngine` to `SessionHost`. The constructor reads the session id once and builds one
 * driver over the same engine; the other calls forward to the engine.
 */
#include "ZephraAppKit/Session/SessionHost.h"

#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraCodeKit/Engine/CodeEngine.h"

namespace zephra {

EngineSessionHost::EngineSessionHost(std::shared_ptr<CodeEngine> engine)
    : m_engine(std::move(engine))
    , m_sessionID(m_engine->sessionID())
    , m_driver(std::make_shared<EngineAgentDriver>(m_engine))
{
}

std::vector<SessionSummary> EngineSessionHost::sessions() { return m_engine->sessions(); }

void EngineSessionHost::renameSession(const std::string& id, const std::string& title)
{
    m_engine->renameSession(id, title);
}

void EngineSessionHost::deleteSession(const std::string& id) { m_engine->deleteSession(id); }
void EngineSessionHost::shutdown() { m_engine->shutdown(); }

} // namespace zephra
