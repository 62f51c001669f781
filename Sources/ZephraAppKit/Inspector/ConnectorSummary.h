#pragma once

#include "ZephraCodeKit/MCP/MCPServerStatus.h"

#include <map>
#include <string>
#include <vector>

namespace zephra {

// One MCP connector of a session as the views show it.
struct ConnectorSummary {
    struct State {
        enum class Kind { connected, failed, needsLogin };
        Kind kind = Kind::connected;
        int tools = 0; // when connected
        std::string message; // when failed: the engine's text

        static State connected(int tools) { return { Kind::connected, tools, {} }; }
        static State failed(std::string message) { return { Kind::failed, 0, std::move(message) }; }
        static State needsLogin() { return { Kind::needsLogin, 0, {} }; }
        bool needsAttention() const { return kind != Kind::connected; }
        bool operator==(const State&) const = default;
    };

    std::string name; // unique within one list
    State state;

    const std::string& id() const { return name; }
    bool operator==(const ConnectorSummary&) const = default;

    // Failed ones first, then those waiting for a sign-in, then connected
    // ones; each group by name as a file manager orders names.
    static std::vector<ConnectorSummary> from(const std::map<std::string, MCPServerStatus>& statuses);
};

} // namespace zephra
