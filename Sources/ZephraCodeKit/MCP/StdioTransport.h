#pragma once

#include "ZephraCodeKit/MCP/MCPTransport.h"
#include "ZephraCodeKit/Processes/SpawnedProcess.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zephra {

// A local MCP server: one JSON message per line on its standard input and
// output, its standard error kept for diagnostics. The transport owns the
// process and ends it (its whole process group) when closed or destroyed.
class StdioTransport final : public MCPTransport {
public:
    // A server line longer than this, or more than `maxQueuedBytes` of lines
    // not yet read by us, ends the connection with an error and stops the
    // server, so a runaway server cannot take the application's memory.
    static constexpr std::size_t maxMessageBytes = 32 * 1024 * 1024;
    static constexpr std::size_t maxQueuedBytes = 64 * 1024 * 1024;

    // The environment of a server: this process's own, then `session` over
    // it, then the server's own over both; PATH widened with the usual tool
    // folders.
    static ProcessEnvironment serverEnvironment(const std::map<std::string, std::string>& session,
        const std::map<std::string, std::string>& server);

    // Starts a server process with the limits above. A bare command is looked
    // up on the environment's PATH. Throws MCPError::spawnFailed, whose text
    // is the launch error in the form failed("cannot start '…': reason").
    static std::unique_ptr<SpawnedProcess> launch(const std::string& command, const std::vector<std::string>& arguments,
        const std::filesystem::path& directory, const ProcessEnvironment& environment);

    explicit StdioTransport(std::unique_ptr<SpawnedProcess> process);
    ~StdioTransport() override;

    std::optional<JSONValue> nextMessage(const std::stop_token& token) override;
    void send(const JSONValue& message, const std::stop_token& token) override;
    void close() noexcept override;
    std::string diagnostics() const override;
    std::int32_t processID() const override;

private:
    std::unique_ptr<SpawnedProcess> m_process;
    std::stop_source m_closed;
    // One message at a time, so lines never interleave; waiting for a turn
    // can be cancelled.
    std::mutex m_writeMutex;
    std::condition_variable_any m_writeTurn;
    bool m_writing = false;
};

} // namespace zephra
