/*
 * Runs the Python sync service from the test Peers folder as a child process on a loopback port
 * chosen before launch, and hands out HTTP clients for it. The constructor returns only once the
 * service answers its health check, so tests can use it at once. If the process ends or never
 * answers, the constructor throws, including the process output when it ended.
 */
#pragma once

#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraSync/HTTPSyncAPI.h"

#include "Peers/ChildProcess.h"
#include "Peers/LoopbackSockets.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zephra::synctest {

inline std::string peersFolder()
{
    // Built from the compile-time ZEPHRA_SOURCE_DIR, so the path does not depend on the working
    // directory.
    return std::string(ZEPHRA_SOURCE_DIR) + "/Tests/Peers";
}

// The stand-in sync service (Tests/Peers/sync_service_standin.py) on a free
// loopback port, stopped when this goes away.
class SyncServiceProcess {
public:
    explicit SyncServiceProcess(std::vector<std::string> extra = {})
        : m_port(testing::freeLoopbackPort())
    {
        std::vector<std::string> arguments { peersFolder() + "/sync_service_standin.py", "--port", std::to_string(m_port) };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_process = std::make_unique<testing::ChildProcess>("python3", arguments);
        HTTPClient client;
        HTTPRequest health(URL::parse(baseURL() + "health").value());
        health.connectTimeout = 2;
        health.totalTimeout = 5;
        // Each health check may take up to 5 s, and checks repeat every 20 ms until 30 s have
        // passed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Retried connection attempts until the service listens.
        for (;;) {
            // Checked first, so a crashed service is reported with its output instead of waiting
            // out the deadline.
            if (!m_process->isRunning())
                throw std::runtime_error("the stand-in sync service ended: " + m_process->output());
            // Connection errors while the service is still starting are expected and retried.
            try {
                if (client.send(health)->status() == 200)
                    break;
            } catch (const HTTPError&) {
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the stand-in sync service did not answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int port() const { return m_port; }

    std::shared_ptr<HTTPSyncAPI> api(std::string token = "sync-token") const
    {
        // The token provider ignores its arguments and always returns the given token.
        return std::make_shared<HTTPSyncAPI>(URL::parse(baseURL()).value(),
            [token](bool, std::stop_token) { return token; });
    }

private:
    // Set in the initializer list before the process starts, and passed to it on the command line.
    int m_port;
    std::unique_ptr<testing::ChildProcess> m_process;
};

} // namespace zephra::synctest
