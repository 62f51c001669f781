// "mcp login", "mcp list" and "mcp logout" through the program against the
// MCP SDK's example server with OAuth, with a real keyring on a private
// session bus and a scripted browser (a shell script in $BROWSER).
#include "ProgramRun.h"

#include "Peers/ChildProcess.h"
#include "Peers/LoopbackSockets.h"
#include "Peers/SessionBusPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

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
        bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (open)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Splits on newline and drops any text after the last one, as the list test does.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST(MCPLoginTests, SignInListAndSignOutThroughTheBrowser)
{
    fs::path script = peers / "node_modules/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js";
    ASSERT_TRUE(fs::exists(script)) << "the MCP SDK is not installed: run scripts/setup.sh";
    int mcpPort = freeLoopbackPort();
    int authPort = freeLoopbackPort();
    // The OAuth flags make the server require sign-in. The MCP and authorization endpoints use
    // separate ports, so both must be listening before the test continues.
    ChildProcess server("node", { "-r", (peers / "loopback_only.cjs").string(), script.string(), "--oauth", "--oauth-strict" },
        { "MCP_PORT=" + std::to_string(mcpPort), "MCP_AUTH_PORT=" + std::to_string(authPort) });
    ASSERT_TRUE(listening(mcpPort) && listening(authPort)) << server.output();

    ScratchFolder scratch;
    // The keyring runs on this private bus. An empty address means it did not start.
    SessionBusPeer bus(scratch / "bus", true);
    auto address = bus.address();
    ASSERT_TRUE(address) << "the keyring did not start; is gnome-keyring installed (scripts/setup.sh)?";

    // The user at the browser: the demo authorization server redirects at
    // once, and the redirect goes to the program's loopback listener.
    writeText(scratch / "browser.sh",
        "#!/bin/sh\n"
        "location=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
        "[ -n \"$location\" ] && curl -s -o /dev/null \"$location\"\n");
    // owner_all lets the program execute the script named in $BROWSER.
    fs::permissions(scratch / "browser.sh", fs::perms::owner_all);
    std::string url = "http://localhost:" + std::to_string(mcpPort) + "/mcp";
    writeText(scratch / "home/.zephra/settings.json", R"({"mcpServers": {"demo": {"type": "http", "url": ")" + url + R"("}}})");
    std::map<std::string, std::string> environment { { "HOME", (scratch / "home").string() },
        { "XDG_DATA_HOME", (scratch / "xdg").string() }, { "DBUS_SESSION_BUS_ADDRESS", *address },
        { "BROWSER", (scratch / "browser.sh").string() } };
    // Every run shares one environment, so all commands see the same home, data folder, keyring
    // and browser script.
    auto run = [&](std::vector<std::string> arguments) { return runZephraCode(arguments, environment, scratch.path()); };

    ProgramResult before = run({ "mcp", "list" });
    EXPECT_EQ(before.status, 0) << before.err;
    // Before login, nothing is stored, so the server is reported as needing login.
    EXPECT_EQ(before.out, "demo            http   needs login (zephra-code mcp login NAME)\n");

    ProgramResult login = run({ "mcp", "login", "demo" });
    EXPECT_EQ(login.status, 0) << login.out << login.err;
    auto lines = linesOf(login.out);
    // Four lines: the opening, the visit header, the authorize address on its own line, and the
    // result.
    ASSERT_EQ(lines.size(), 4u) << login.out;
    EXPECT_EQ(lines[0], "Opening your browser to sign in to 'demo'…");
    EXPECT_EQ(lines[1], "If the browser does not open, visit:");
    // The authorize address comes from the authorization server on authPort, not the MCP port.
    EXPECT_TRUE(lines[2].starts_with("http://localhost:" + std::to_string(authPort) + "/authorize?")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("Signed in to 'demo'. ")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" available.")) << lines[3];

    ProgramResult signedIn = run({ "mcp", "list" });
    // A separate run now connects, so the sign-in was stored where later runs find it.
    EXPECT_TRUE(signedIn.out.starts_with("demo            http   connected (")) << signedIn.out << signedIn.err;

    ProgramResult logout = run({ "mcp", "logout", "demo" });
    EXPECT_EQ(logout.status, 0);
    EXPECT_EQ(logout.out, "Signed out of 'demo'.\n");
    // After logout, list prints exactly what it did before login, so the stored sign-in is gone.
    EXPECT_EQ(run({ "mcp", "list" }).out, before.out);
}
