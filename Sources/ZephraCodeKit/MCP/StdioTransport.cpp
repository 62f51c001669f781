#include "ZephraCodeKit/MCP/StdioTransport.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/Support/Cancellation.h"

namespace zephra {

namespace {

// The launch error as a string literal would show it.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

ProcessEnvironment StdioTransport::serverEnvironment(const std::map<std::string, std::string>& session,
    const std::map<std::string, std::string>& server)
{
    ProcessEnvironment environment = SpawnSupport::currentEnvironment();
    for (const auto& [name, value] : session)
        environment[name] = value;
    for (const auto& [name, value] : server)
        environment[name] = value;
    return HostTools::withToolPath(std::move(environment));
}

std::unique_ptr<SpawnedProcess> StdioTransport::launch(const std::string& command,
    const std::vector<std::string>& arguments, const std::filesystem::path& directory,
    const ProcessEnvironment& environment)
{
    try {
        return std::make_unique<SpawnedProcess>(command, arguments, directory, environment,
            SpawnedProcess::OutputLimits { maxMessageBytes, maxQueuedBytes });
    } catch (const SpawnedProcess::SpawnError& error) {
        throw MCPError::spawnFailed("failed(" + quoted(error.what()) + ")");
    }
}

StdioTransport::StdioTransport(std::unique_ptr<SpawnedProcess> process)
    : m_process(std::move(process))
{
}

StdioTransport::~StdioTransport() { close(); }

std::optional<JSONValue> StdioTransport::nextMessage(const std::stop_token& token)
{
    std::stop_source wait;
    std::stop_callback onCaller(token, [&] { wait.request_stop(); });
    std::stop_callback onClose(m_closed.get_token(), [&] { wait.request_stop(); });
    while (true) {
        if (m_closed.stop_requested())
            return std::nullopt;
        std::optional<std::string> line;
        try {
            line = m_process->lines().next(wait.get_token());
        } catch (const CancellationError&) {
            if (m_closed.stop_requested())
                return std::nullopt;
            throw;
        } catch (const SpawnedProcess::SpawnError& error) {
            m_process->terminate();
            throw MCPError::invalidResponse(std::string(error.what()) + "; the server was stopped");
        }
        if (!line)
            return std::nullopt;
        // Banners, log lines and batches (arrays) are not messages for us.
        try {
            JSONValue message = JSONValue::parse(*line);
            if (message.asObject())
                return message;
        } catch (const JSONError&) {
        }
    }
}

void StdioTransport::send(const JSONValue& message, const std::stop_token& token)
{
    std::string line = message.serialized();
    line += '\n';
    {
        std::unique_lock lock(m_writeMutex);
        if (!m_writeTurn.wait(lock, token, [&] { return !m_writing; }))
            throw CancellationError();
        m_writing = true;
    }
    struct EndTurn {
        StdioTransport& transport;
        ~EndTurn()
        {
            {
                std::lock_guard lock(transport.m_writeMutex);
                transport.m_writing = false;
            }
            transport.m_writeTurn.notify_one();
        }
    } endTurn { *this };
    try {
        m_process->write(line, token);
    } catch (const SpawnedProcess::SpawnError&) {
        throw MCPError::disconnected(m_process->stderrTail());
    }
}

void StdioTransport::close() noexcept
{
    m_closed.request_stop();
    m_process->terminate();
}

std::string StdioTransport::diagnostics() const { return m_process->stderrTail(); }

std::int32_t StdioTransport::processID() const { return m_process->pid(); }

} // namespace zephra
