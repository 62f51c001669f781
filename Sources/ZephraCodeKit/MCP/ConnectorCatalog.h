#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A remote MCP server of a well-known service that the user can add with one
// click ("connector").
struct Connector {
    // Lower-case letters, digits and hyphens; also the server's name in
    // "mcpServers".
    std::string id;
    std::string name;
    std::string publisher;
    std::string category;
    // One line for the user, in Brazilian Portuguese.
    std::string summary;
    std::string url;
    // An older HTTP server with an event stream rather than streamable HTTP.
    bool legacySSE = false;

    bool operator==(const Connector&) const = default;

    const std::string& configName() const { return id; }
    // The "mcpServers" entry: {"url"}, plus "type": "sse" for a legacy one.
    JSONValue serverConfig() const;
    // True when a configured server's URL is this connector's, ignoring
    // surrounding white space, letter case and trailing slashes.
    bool matches(std::string_view url) const;
    static std::string normalize(std::string_view url);
};

namespace ConnectorCatalog {

// In display order.
const std::vector<std::string>& categories();
// In display order, grouped by category.
const std::vector<Connector>& all();
// Connectors whose name, publisher, summary or category contains the
// trimmed query, ignoring case and accents; every connector for a blank one.
std::vector<Connector> search(std::string_view query);

} // namespace ConnectorCatalog

} // namespace zephra
