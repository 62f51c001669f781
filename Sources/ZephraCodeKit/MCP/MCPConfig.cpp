#include "ZephraCodeKit/MCP/MCPConfig.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/ShellQuoting.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

const Regex& variablePattern()
{
    static const Regex pattern(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)(?::-([^}]*))?\})");
    return pattern;
}

class Expander {
public:
    Expander(const std::map<std::string, std::string>& environment, const std::string& server,
        std::vector<std::string>& diagnostics)
        : m_environment(environment)
        , m_server(server)
        , m_diagnostics(diagnostics)
    {
    }

    std::string operator()(std::string_view text) const
    {
        if (text.find("${") == std::string_view::npos)
            return std::string(text);
        std::string out;
        std::size_t copied = 0;
        for (const auto& match : variablePattern().allMatches(text)) {
            out.append(text.substr(copied, match.range.offset - copied));
            copied = match.range.offset + match.range.length;
            const auto& nameRange = *match.groups[0];
            std::string name(text.substr(nameRange.offset, nameRange.length));
            if (auto found = m_environment.find(name); found != m_environment.end()) {
                out += found->second;
            } else if (match.groups.size() > 1 && match.groups[1]) {
                out.append(text.substr(match.groups[1]->offset, match.groups[1]->length));
            } else {
                m_diagnostics.push_back("mcpServers." + m_server + ": environment variable " + name + " is not set");
            }
        }
        out.append(text.substr(copied));
        return out;
    }

private:
    const std::map<std::string, std::string>& m_environment;
    const std::string& m_server;
    std::vector<std::string>& m_diagnostics;
};

std::optional<std::string> stringMember(const JSONObject& entry, std::string_view key)
{
    if (const JSONValue* value = entry.find(key); value && value->asString())
        return *value->asString();
    return std::nullopt;
}

std::vector<std::string> expandedStrings(const JSONObject& entry, std::string_view key, const Expander& expand)
{
    std::vector<std::string> out;
    const JSONValue* value = entry.find(key);
    if (!value || !value->asArray())
        return out;
    for (const auto& element : *value->asArray())
        if (const std::string* text = element.asString())
            out.push_back(expand(*text));
    return out;
}

std::map<std::string, std::string> expandedStringMap(const JSONObject& entry, std::string_view key,
    const Expander& expand)
{
    std::map<std::string, std::string> out;
    const JSONValue* value = entry.find(key);
    if (!value || !value->asObject())
        return out;
    for (const auto& [name, member] : *value->asObject())
        if (const std::string* text = member.asString())
            out[name] = expand(*text);
    return out;
}

void readOAuth(const JSONObject& entry, const std::string& name, const Expander& expand,
    std::vector<std::string>& diagnostics, MCPServerConfig& config)
{
    const JSONValue* oauth = entry.find("oauth");
    if (!oauth)
        return;
    if (oauth->boolValue() == false) {
        config.oauthEnabled = false;
        return;
    }
    const JSONObject* object = oauth->asObject();
    if (!object) {
        diagnostics.push_back("mcpServers." + name + ": oauth must be an object or false");
        return;
    }
    if (auto clientID = stringMember(*object, "clientId"))
        config.oauth.clientID = expand(*clientID);
    if (auto secret = stringMember(*object, "clientSecret"))
        config.oauth.clientSecret = expand(*secret);
    config.oauth.scopes = expandedStrings(*object, "scopes", expand);
    if (const JSONValue* port = object->find("callbackPort"))
        config.oauth.callbackPort = port->intValue();
}

void parseEntry(const std::string& name, const JSONValue& value, const std::map<std::string, std::string>& environment,
    MCPConfig::ParseResult& result)
{
    const JSONObject* entry = value.asObject();
    if (!entry) {
        result.diagnostics.push_back("mcpServers." + name + ": must be an object");
        return;
    }
    Expander expand(environment, name, result.diagnostics);
    auto type = stringMember(*entry, "type");
    auto command = stringMember(*entry, "command");
    if (command && (!type || *type == "stdio")) {
        MCPServerConfig::Stdio stdio;
        stdio.command = expand(*command);
        stdio.arguments = expandedStrings(*entry, "args", expand);
        stdio.environment = expandedStringMap(*entry, "env", expand);
        result.servers[name] = MCPServerConfig { std::move(stdio), {}, true };
        return;
    }
    auto url = stringMember(*entry, "url");
    if (!url) {
        result.diagnostics.push_back(
            "mcpServers." + name + ": needs either 'command' (stdio) or 'url' (http/sse)");
        return;
    }
    MCPServerConfig config;
    auto headers = expandedStringMap(*entry, "headers", expand);
    readOAuth(*entry, name, expand, result.diagnostics, config);
    std::string expandedURL = expand(*url);
    if (type == "sse")
        config.transport = MCPServerConfig::SSE { std::move(expandedURL), std::move(headers) };
    else
        config.transport = MCPServerConfig::HTTP { std::move(expandedURL), std::move(headers) };
    result.servers[name] = std::move(config);
}

bool isPlainShellWord(std::string_view text)
{
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("_@%+=:,./-").find(c) != std::string_view::npos
            || static_cast<unsigned char>(c) >= 0x80;
    });
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string quotedWord(std::string_view text)
{
    std::string valid = utf8::decodeLossy(text);
    if (isPlainShellWord(valid) && std::none_of(valid.begin(), valid.end(), [](char c) { return isControl(c); }))
        return valid;
    bool hasControl = std::any_of(valid.begin(), valid.end(), [](char c) { return isControl(c); });
    // ANSI-C quoting shows line breaks and escapes instead of acting on them.
    return hasControl ? "$'" + shellquote::insideDollarQuotes(valid) + "'" : shellquote::word(valid);
}

} // namespace

MCPConfig::ParseResult MCPConfig::parse(const JSONValue& value, const std::map<std::string, std::string>& environment)
{
    ParseResult result;
    const JSONObject* servers = value.asObject();
    if (!servers) {
        result.diagnostics.push_back("mcpServers must be an object");
        return result;
    }
    // Code-point order is the byte order of the NFC forms.
    std::vector<std::pair<std::string, const JSONObject::Member*>> ordered;
    for (const auto& member : *servers)
        ordered.emplace_back(text::nfc(member.first), &member);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, member] : ordered)
        parseEntry(member->first, member->second, environment, result);
    return result;
}

std::string MCPConfig::approvalDetail(const MCPServerConfig& config)
{
    if (const auto* stdio = std::get_if<MCPServerConfig::Stdio>(&config.transport)) {
        std::string line = quotedWord(stdio->command);
        for (const auto& argument : stdio->arguments)
            line += " " + quotedWord(argument);
        return line;
    }
    const std::string& url = std::holds_alternative<MCPServerConfig::HTTP>(config.transport)
        ? std::get<MCPServerConfig::HTTP>(config.transport).url
        : std::get<MCPServerConfig::SSE>(config.transport).url;
    std::string shown;
    for (char c : utf8::decodeLossy(url))
        shown += isControl(static_cast<unsigned char>(c))
            ? std::string("%") + hex::digit(static_cast<unsigned char>(c) >> 4, hex::LetterCase::upper)
                + hex::digit(static_cast<unsigned char>(c), hex::LetterCase::upper)
            : std::string(1, c);
    return shown;
}

} // namespace zephra
