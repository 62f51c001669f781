#include "ZephraCodeKit/MCP/MCPHTTPSupport.h"

#include "ZephraCodeKit/MCP/MCPAuthProvider.h"
#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <strings.h>

namespace zephra::mcphttp {

void setHeader(HTTPHeaders& headers, std::string_view name, std::string value)
{
    std::erase_if(headers, [&](const auto& header) {
        return header.first.size() == name.size() && strncasecmp(header.first.data(), name.data(), name.size()) == 0;
    });
    headers.emplace_back(std::string(name), std::move(value));
}

HTTPRequest makeRequest(const URL& target, const std::string& method, double idleTimeout,
    const std::map<std::string, std::string>& configured, const HTTPHeaders& own, MCPAuthProvider* auth,
    std::string body, const std::stop_token& token)
{
    HTTPRequest request(target, method);
    request.idleTimeout = idleTimeout;
    for (const auto& [name, value] : configured)
        setHeader(request.headers, name, value);
    for (const auto& [name, value] : own)
        setHeader(request.headers, name, value);
    if (auth) {
        if (auto authorization = auth->header(token))
            setHeader(request.headers, "Authorization", *authorization);
    }
    request.body = std::move(body);
    return request;
}

std::vector<JSONValue> decodeMessages(std::string_view bytes)
{
    std::vector<JSONValue> messages;
    JSONValue value;
    try {
        value = JSONValue::parse(utf8::decodeLossy(bytes));
    } catch (const JSONError&) {
        return messages;
    }
    if (value.asObject()) {
        messages.push_back(std::move(value));
    } else if (const auto* elements = value.asArray()) {
        for (const auto& element : *elements) {
            if (element.asObject())
                messages.push_back(element);
        }
    }
    return messages;
}

std::string readBody(HTTPResponse& response)
{
    std::string body;
    try {
        while (response.readChunk(body)) {
            if (body.size() > maxBodyBytes)
                throw MCPError::invalidResponse(
                    "the server's answer is larger than " + std::to_string(maxBodyBytes / (1024 * 1024)) + " MiB");
        }
    } catch (const HTTPError& error) {
        throw MCPError::network(error.what());
    }
    return body;
}

void drain(HTTPResponse& response)
{
    std::string piece;
    std::size_t total = 0;
    while (total <= maxDrainedBytes) {
        piece.clear();
        if (!response.readChunk(piece))
            return;
        total += piece.size();
    }
}

std::string snippet(HTTPResponse& response)
{
    std::string kept;
    std::string piece;
    std::size_t total = 0;
    try {
        while (total <= maxDrainedBytes) {
            piece.clear();
            if (!response.readChunk(piece))
                break;
            total += piece.size();
            if (kept.size() < snippetBytes)
                kept.append(piece, 0, snippetBytes - kept.size());
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return {};
    }
    return std::string(text::trimmingWhitespaceAndNewlines(utf8::decodeLossy(kept)));
}

std::string hostText(const URL& url)
{
    std::string text = url.host().value_or("?");
    if (auto port = url.port())
        text += ":" + std::to_string(*port);
    return text;
}

int effectivePort(const URL& url)
{
    if (auto port = url.port())
        return *port;
    return url.scheme() == "https" ? 443 : 80;
}

} // namespace zephra::mcphttp
