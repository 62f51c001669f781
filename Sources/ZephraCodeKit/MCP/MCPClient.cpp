#include "ZephraCodeKit/MCP/MCPClient.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraCodeKit/MCP/StdioTransport.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <set>

namespace zephra {

namespace {

std::optional<std::string> stringMember(const JSONValue& value, std::string_view key)
{
    if (const JSONValue* member = value.find(key); member && member->asString())
        return *member->asString();
    return std::nullopt;
}

std::string placeholder(const char* kind, const std::optional<std::string>& detail)
{
    return std::string("[") + kind + ": " + detail.value_or("unknown") + "]";
}

std::optional<std::string> contentPart(const JSONValue& item)
{
    auto type = stringMember(item, "type");
    if (!type)
        return std::nullopt;
    if (*type == "text")
        return stringMember(item, "text").value_or("");
    if (*type == "image")
        return placeholder("image", stringMember(item, "mimeType"));
    if (*type == "audio")
        return placeholder("audio", stringMember(item, "mimeType"));
    if (*type == "resource") {
        const JSONValue* resource = item.find("resource");
        if (resource) {
            if (auto text = stringMember(*resource, "text"))
                return text;
            return placeholder("resource", stringMember(*resource, "uri"));
        }
        return placeholder("resource", std::nullopt);
    }
    if (*type == "resource_link")
        return placeholder("resource link", stringMember(item, "uri"));
    return std::nullopt;
}

} // namespace

MCPClient::ServerInfo MCPClient::ServerInfo::fromInitializeResult(const JSONValue& result)
{
    ServerInfo info;
    if (const JSONValue* server = result.find("serverInfo")) {
        info.name = stringMember(*server, "name").value_or("unknown");
        info.version = stringMember(*server, "version").value_or("");
    }
    info.protocolVersion = stringMember(result, "protocolVersion").value_or(MCPClient::protocolVersion);
    info.instructions = stringMember(result, "instructions");
    if (const JSONValue* capabilities = result.find("capabilities"); capabilities && capabilities->asObject()) {
        info.supportsTools = capabilities->find("tools") != nullptr;
        info.supportsResources = capabilities->find("resources") != nullptr;
        info.supportsPrompts = capabilities->find("prompts") != nullptr;
    }
    return info;
}

MCPClient::ToolResult MCPClient::ToolResult::fromCallResult(const JSONValue& result)
{
    std::vector<std::string> parts;
    if (const JSONValue* content = result.find("content"); content && content->asArray())
        for (const auto& item : *content->asArray())
            if (auto part = contentPart(item))
                parts.push_back(std::move(*part));
    if (parts.empty()) {
        if (const JSONValue* structured = result.find("structuredContent")) {
            try {
                parts.push_back(utf8::decodeLossy(structured->serialized()));
            } catch (const JSONError&) {
            }
        }
    }
    ToolResult out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.text += '\n';
        out.text += parts[i];
    }
    if (const JSONValue* isError = result.find("isError"))
        out.isError = isError->boolValue().value_or(false);
    return out;
}

MCPClient::MCPClient(std::unique_ptr<JSONRPCConnection> connection, ServerInfo serverInfo)
    : m_connection(std::move(connection))
    , m_serverInfo(std::move(serverInfo))
{
}

std::shared_ptr<MCPClient> MCPClient::connect(std::unique_ptr<MCPTransport> transport, double requestTimeout,
    const std::stop_token& token)
{
    auto connection = std::make_unique<JSONRPCConnection>(std::move(transport), requestTimeout);
    connection->start();
    JSONValue params = JSONValue::object({
        { "protocolVersion", protocolVersion },
        { "capabilities", JSONValue(JSONObject()) },
        { "clientInfo", JSONValue::object({ { "name", "zephra-code" }, { "version", "0.1.0" } }) },
    });
    JSONValue result;
    try {
        result = connection->request("initialize", params, std::max(requestTimeout, 30.0), token);
    } catch (...) {
        connection->close();
        throw;
    }
    connection->notify("notifications/initialized", std::nullopt, token);
    auto info = ServerInfo::fromInitializeResult(result);
    return std::shared_ptr<MCPClient>(new MCPClient(std::move(connection), std::move(info)));
}

std::shared_ptr<MCPClient> MCPClient::connectStdio(const std::string& command,
    const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
    const std::filesystem::path& workingDirectory, double requestTimeout, const std::stop_token& token)
{
    auto process = StdioTransport::launch(
        command, arguments, workingDirectory, StdioTransport::serverEnvironment(environment, {}));
    return connect(std::make_unique<StdioTransport>(std::move(process)), requestTimeout, token);
}

std::vector<MCPClient::Tool> MCPClient::listTools(const std::stop_token& token)
{
    std::vector<Tool> tools;
    std::set<std::string> cursorsSeen;
    std::optional<std::string> cursor;
    while (true) {
        std::optional<JSONValue> params;
        if (cursor)
            params = JSONValue::object({ { "cursor", *cursor } });
        JSONValue page = m_connection->request("tools/list", params, std::nullopt, token);
        if (const JSONValue* entries = page.find("tools"); entries && entries->asArray()) {
            for (const auto& entry : *entries->asArray()) {
                auto name = stringMember(entry, "name");
                if (!name)
                    continue;
                Tool tool;
                tool.name = std::move(*name);
                tool.description = stringMember(entry, "description").value_or("");
                const JSONValue* schema = entry.find("inputSchema");
                tool.inputSchema = schema ? *schema : JSONValue::object({ { "type", "object" } });
                if (const JSONValue* annotations = entry.find("annotations"))
                    if (const JSONValue* hint = annotations->find("readOnlyHint"))
                        tool.readOnly = hint->boolValue().value_or(false);
                tools.push_back(std::move(tool));
            }
        }
        auto next = stringMember(page, "nextCursor");
        if (!next || next->empty() || !cursorsSeen.insert(*next).second || cursorsSeen.size() >= maxToolPages)
            return tools;
        cursor = std::move(next);
    }
}

MCPClient::ToolResult MCPClient::callTool(const std::string& name, const JSONValue& arguments,
    std::optional<double> timeout, const std::stop_token& token)
{
    JSONValue result = m_connection->request(
        "tools/call", JSONValue::object({ { "name", name }, { "arguments", arguments } }), timeout, token);
    return ToolResult::fromCallResult(result);
}

void MCPClient::close() { m_connection->close(); }

} // namespace zephra
