// "mcp list" through the program against the MCP reference server, local
// and over streamable HTTP.
#include "ProgramRun.h"

#include "Peers/ChildProcess.h"
#include "Peers/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// Root of the peer servers and helper scripts under the source tree.
const fs::path peers = fs::path(ZEPHRA_SOURCE_DIR) / "Tests/Peers";

// Within a bound that only catches a server that never starts.
bool listening(int port)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A socket is made and closed on every try. Success of connect means the server is
        // accepting.
        bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (open)
            return true;
        // Polls every 50 ms until the 30-second deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(MCPListTests, LocalAndRemoteServersOfTheEverythingServer)
{
    fs::path everything = peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    ASSERT_TRUE(fs::exists(everything)) << "server-everything is not installed: run scripts/setup.sh";
    int port = freeLoopbackPort();
    // loopback_only.cjs is preloaded with node -r before the server script. The server runs in
    // streamableHttp mode on the port given through PORT.
    ChildProcess server("node", { "-r", (peers / "loopback_only.cjs").string(), everything.string(), "streamableHttp" },
        { "PORT=" + std::to_string(port) });
    ASSERT_TRUE(listening(port)) << server.output();

    ScratchFolder scratch;
    // A second free port that nothing is started on, so the "gone" entry fails to connect.
    int closedPort = freeLoopbackPort();
    // Server names sort as everything-over-http, gone, local, which fixes the order of the three
    // lines checked below.
    writeText(scratch / "home/.zephra/settings.json",
        R"({"mcpServers": {)"
        R"("everything-over-http": {"type": "http", "url": "http://127.0.0.1:)" + std::to_string(port) + R"(/mcp"},)"
        R"("gone": {"type": "http", "url": "http://127.0.0.1:)" + std::to_string(closedPort) + R"(/mcp"},)"
        R"("local": {"command": "node", "args": [")" + everything.string() + R"(", "stdio"]}}})");
    // HOME and XDG_DATA_HOME point into the scratch folder, so only the settings written above are
    // read.
    ProgramResult result = runZephraCode({ "mcp", "list" },
        { { "HOME", (scratch / "home").string() }, { "XDG_DATA_HOME", (scratch / "xdg").string() } }, scratch.path());
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    // Splits on newline. Any text after the last newline is dropped.
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(result.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u) << result.out;
    // Only the shape of the connected line is checked, not the tool count.
    EXPECT_TRUE(lines[0].starts_with("everything-over-http http   connected (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" tools)")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("gone            http   failed: ")) << lines[1];
    // Exact match, since the local server is listed by its command without being started.
    EXPECT_EQ(lines[2], "local           stdio  local command: node");
}
