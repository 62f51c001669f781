#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

struct TerminalRunReceipt {
    int tab = 0;
    std::optional<std::string> commandKey;
    bool detectsEnd = false;
    // When present the command was not sent; English, shown to the model as is.
    std::optional<std::string> error;
    bool operator==(const TerminalRunReceipt&) const = default;
};

struct TerminalReadout {
    int tab = 0;
    std::string state;
    std::string text;
    bool truncated = false;
    bool operator==(const TerminalReadout&) const = default;
};

// The host's terminal tabs as the engine sees them. The host implements it;
// the calls block until the host has answered.
class TerminalControlling {
public:
    virtual ~TerminalControlling() = default;
    virtual TerminalRunReceipt run(const std::string& command, std::optional<int> tab, bool watched,
        std::stop_token token)
        = 0;
    // Absent when there is no such tab.
    virtual std::optional<TerminalReadout> read(std::optional<int> tab, int maxLines, std::stop_token token) = 0;
    // Notices of watched commands that finished since the last call, oldest
    // first; each is returned once.
    virtual std::vector<std::string> takeFinishedNotices() = 0;
};

} // namespace zephra
