#include "RemoteTestSupport.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Settings/HostTools.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

// The MCP conformance suite drives our small client (Tests/Helpers) through
// the scenarios the remote transports and the sign-in cover. Scenarios for
// behaviour we do not offer (elicitation, stream resumption, 403 step-up,
// client_secret_basic, client credentials, metadata documents as client ids)
// are left out.
TEST(MCPConformance, ClientAndAuthorizationScenarios)
{
    std::string suite = peerModule("@modelcontextprotocol/conformance/dist/index.js");
    if (!std::filesystem::exists(suite))
        GTEST_SKIP() << "the MCP conformance suite is not installed";
    auto node = HostTools::executable("node", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt);
    ASSERT_TRUE(node);
    const std::vector<std::string> scenarios = {
        "initialize",
        "tools_call",
        "auth/metadata-default",
        "auth/metadata-var1",
        "auth/scope-from-www-authenticate",
        "auth/scope-from-scopes-supported",
        "auth/scope-omitted-when-undefined",
        "auth/scope-retry-limit",
        "auth/token-endpoint-auth-post",
        "auth/token-endpoint-auth-none",
        "auth/resource-mismatch",
        "auth/2025-03-26-oauth-metadata-backcompat",
        "auth/2025-03-26-oauth-endpoint-fallback",
    };
    for (const auto& scenario : scenarios) {
        ProcessRunner::Options options;
        options.executable = *node;
        options.arguments = { "-r", (peersFolder() / "loopback_only.cjs").string(), suite, "client", "--command",
            ZEPHRA_MCP_CONFORMANCE_CLIENT, "--scenario", scenario, "--timeout", "60000" };
        options.directory = peersFolder();
        options.environment = SpawnSupport::currentEnvironment();
        options.timeout = 120;
        auto result = ProcessRunner::run(options);
        EXPECT_NE(result.output.find("OVERALL: PASSED"), std::string::npos) << scenario << ":\n" << result.output;
    }
}
