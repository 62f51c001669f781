#pragma once

#include "ZephraAppKit/Inspector/InspectedSession.h"

namespace zephra {

// A session whose values never change: the inspector of a folder without an
// agent session (the gallery) and prepared inspector models (snapshots).
class FixedInspectedSession : public InspectedSession {
    Q_OBJECT
public:
    struct Values {
        std::optional<WorktreeInfo> worktree;
        std::string modelName;
        std::optional<ContextMeter> context;
        std::vector<ConnectorSummary> connectors;
    };

    explicit FixedInspectedSession(Values values, QObject* parent = nullptr)
        : InspectedSession(parent)
        , m_values(std::move(values))
    {
    }

    std::optional<WorktreeInfo> worktree() const override { return m_values.worktree; }
    std::string modelName() const override { return m_values.modelName; }
    std::optional<ContextMeter> context() const override { return m_values.context; }
    std::vector<ConnectorSummary> connectors() const override { return m_values.connectors; }
    std::int64_t workspaceChanges() const override { return 0; }

private:
    Values m_values;
};

} // namespace zephra
