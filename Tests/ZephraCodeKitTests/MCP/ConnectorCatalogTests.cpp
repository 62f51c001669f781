#include "MCPTestSupport.h"

#include "ZephraCodeKit/MCP/ConnectorCatalog.h"
#include "ZephraCodeKit/MCP/MCPConfig.h"

#include <gtest/gtest.h>

#include <set>

using namespace zephra;
using namespace zephra::testing;

namespace {

std::vector<std::string> ids(const std::vector<Connector>& connectors)
{
    std::vector<std::string> out;
    for (const auto& connector : connectors)
        out.push_back(connector.id);
    return out;
}

} // namespace

TEST(ConnectorCatalog, ListIsGroupedByCategoryInDisplayOrder)
{
    const auto& all = ConnectorCatalog::all();
    ASSERT_EQ(all.size(), 20u);
    std::size_t category = 0;
    std::set<std::string> seen;
    for (const auto& connector : all) {
        while (category < ConnectorCatalog::categories().size()
            && ConnectorCatalog::categories()[category] != connector.category)
            ++category;
        ASSERT_LT(category, ConnectorCatalog::categories().size()) << connector.id << " is out of category order";
        EXPECT_TRUE(seen.insert(connector.id).second);
        EXPECT_TRUE(connector.url.starts_with("https://")) << connector.id;
        // Each entry is one the configuration reader takes as a remote server.
        auto parsed = MCPConfig::parse(JSONValue::object({ { connector.configName(), connector.serverConfig() } }), {});
        EXPECT_TRUE(parsed.diagnostics.empty());
        bool isSSE = std::holds_alternative<MCPServerConfig::SSE>(parsed.servers.at(connector.id).transport);
        EXPECT_EQ(isSSE, connector.legacySSE) << connector.id;
    }
    EXPECT_EQ(ids({ all[0], all[19] }), (std::vector<std::string> { "context7", "square" }));
}

TEST(ConnectorCatalog, Search)
{
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        // The four by their category, Stripe by its summary.
        { "documentacao", { "context7", "deepwiki", "cloudflare-docs", "huggingface", "stripe" } },
        { "pagamentos", { "stripe", "paypal", "square" } },
        { "Cloudflare", { "cloudflare-docs" } },
        { "NOTION", { "notion" } },
        { "  \n", ids(ConnectorCatalog::all()) },
        { "no such service", {} },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ids(ConnectorCatalog::search(testCase.query)), testCase.ids) << testCase.query;
    EXPECT_EQ(ids(ConnectorCatalog::search("stripe")), std::vector<std::string> { "stripe" });
}

TEST(ConnectorCatalog, EntriesAndMatchingURLs)
{
    const auto& all = ConnectorCatalog::all();
    auto find = [&](const std::string& id) {
        for (const auto& connector : all)
            if (connector.id == id)
                return connector;
        throw std::runtime_error(id);
    };
    auto webflow = find("webflow");
    EXPECT_EQ(webflow.serverConfig(), JSONValue::object({ { "url", webflow.url }, { "type", "sse" } }));
    auto notion = find("notion");
    EXPECT_EQ(notion.serverConfig(), JSONValue::object({ { "url", notion.url } }));

    EXPECT_TRUE(notion.matches("  HTTPS://MCP.Notion.com/mcp///\n"));
    EXPECT_FALSE(notion.matches("https://mcp.notion.com/mcp?x=1"));
    EXPECT_FALSE(notion.matches("http://mcp.notion.com/mcp"));
}
