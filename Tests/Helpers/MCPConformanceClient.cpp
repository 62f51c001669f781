// A small MCP client for the MCP conformance suite: connects over streamable
// HTTP to the URL given last on the command line (signing in with OAuth when
// the server asks, the browser played by following the authorization page's
// redirect), lists the tools, calls each once, and closes. Exit status 0 when
// everything went through.

#include "ZephraCodeKit/MCP/MCPClient.h"
#include "ZephraCodeKit/MCP/MCPOAuthSession.h"
#include "ZephraCodeKit/MCP/StreamableHTTPTransport.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"

#include <cstdlib>
#include <iostream>

using namespace zephra;

namespace {

// The user's browser: loads the page and follows its redirect to our listener.
void followAuthorizationPage(const URL& page)
{
    HTTPClient browser;
    auto answer = browser.send(HTTPRequest(page));
    auto location = answer->head().header("Location");
    answer->readAll(1024 * 1024);
    if (!location)
        return;
    if (auto target = page.resolving(*location))
        browser.send(HTTPRequest(*target))->readAll(1024 * 1024);
}

JSONValue argumentsFor(const JSONValue& schema)
{
    JSONObject arguments;
    if (auto properties = schema["properties"]; properties && properties->asObject()) {
        for (const auto& [name, property] : *properties->asObject()) {
            auto type = property["type"].value_or(JSONValue("string"));
            if (type == JSONValue("number") || type == JSONValue("integer"))
                arguments.set(name, 1);
            else if (type == JSONValue("boolean"))
                arguments.set(name, true);
            else
                arguments.set(name, "conformance");
        }
    }
    return JSONValue(std::move(arguments));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: zephra-mcp-conformance-client URL\n";
        return 2;
    }
    auto url = URL::parse(argv[argc - 1]);
    if (!url) {
        std::cerr << "not a URL: " << argv[argc - 1] << "\n";
        return 2;
    }
    MCPOAuthConfig config;
    if (const char* context = std::getenv("MCP_CONFORMANCE_CONTEXT")) {
        try {
            auto value = JSONValue::parse(context);
            if (auto id = value["client_id"]; id && id->asString())
                config.clientID = *id->asString();
            if (auto secret = value["client_secret"]; secret && secret->asString())
                config.clientSecret = *secret->asString();
        } catch (const std::exception&) {
            // No usable context: register dynamically.
        }
    }
    try {
        auto client = std::make_shared<HTTPClient>();
        auto auth = std::make_shared<MCPOAuthSession>(*url, config, std::make_shared<InMemorySecretStore>(),
            std::make_shared<SystemBrowserUserAgent>(followAuthorizationPage), client);
        auto mcp = MCPClient::connect(std::make_unique<StreamableHTTPTransport>(*url, std::map<std::string, std::string> {}, auth, client), 30);
        for (const auto& tool : mcp->listTools()) {
            auto result = mcp->callTool(tool.name, argumentsFor(tool.inputSchema));
            std::cout << tool.name << ": " << result.text << "\n";
        }
        mcp->close();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "failed: " << error.what() << "\n";
        return 1;
    }
}
