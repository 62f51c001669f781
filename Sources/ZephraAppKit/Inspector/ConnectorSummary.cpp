/*
 * Turns the engine's per-server statuses into view rows and orders them: each status kind maps to
 * one State, then a stable sort puts failed connectors first, those needing a login next and
 * connected ones last, ordering names within a group with the name collator.
 */
#include "ZephraAppKit/Inspector/ConnectorSummary.h"

#include "ZephraAppKit/Support/NameCollator.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace zephra {

namespace {

int rank(ConnectorSummary::State::Kind kind)
{
    switch (kind) {
    case ConnectorSummary::State::Kind::failed:
#include "ZephraAppKit/Support/NameCollator.h"
        return 0;
    case ConnectorSummary::State::Kind::needsLogin:
        return 1;
    case ConnectorSummary::State::Kind::connected:
        return 2;
    }
    // Reached only for a value outside the enum; such a value sorts with the connected ones.
    return 2;
}

} // namespace

std::vector<ConnectorSummary> ConnectorSummary::from(const std::map<std::string, MCPServerStatus>& statuses)
{
    std::vector<ConnectorSummary> summaries;
    summaries.reserve(statuses.size());
    for (const auto& [name, status] : statuses) {
        switch (status.kind) {
        case MCPServerStatus::Kind::connected:
            summaries.push_back({ name, State::connected(status.toolCount) });
            break;
        case MCPServerStatus::Kind::failed:
            summaries.push_back({ name, State::failed(status.text) });
            break;
        case MCPServerStatus::Kind::needsLogin:
            summaries.push_back({ name, State::needsLogin() });
            break;
        }
    }
    auto collator = nameCollator();
    std::stable_sort(summaries.begin(), summaries.end(), [&](const ConnectorSummary& a, const ConnectorSummary& b) {
        if (rank(a.state.kind) != rank(b.state.kind))
            return rank(a.state.kind) < rank(b.state.kind);
        int order = collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name));
        if (order != 0)
            return order < 0;
        // Names the collator counts as equal fall back to byte order, so the order is total and
        // the same every time.
        return a.name < b.name;
    });
    return summaries;
}

} // namespace zephra
