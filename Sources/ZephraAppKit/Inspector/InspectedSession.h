#pragma once

#include "ZephraAppKit/Inspector/ConnectorSummary.h"
#include "ZephraAppKit/Inspector/ContextMeter.h"
#include "ZephraCodeKit/Tooling/WorktreeInfo.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// What the inspector follows of a session: the session view model offers
// these five values and says when one changes (on the GUI thread).
class InspectedSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<WorktreeInfo> worktree() const = 0;
    virtual std::string modelName() const = 0;
    virtual std::optional<ContextMeter> context() const = 0;
    virtual std::vector<ConnectorSummary> connectors() const = 0;
    // Raised when a turn ends and after a rewind.
    virtual std::int64_t workspaceChanges() const = 0;

signals:
    void worktreeChanged();
    void modelNameChanged();
    void contextChanged();
    void connectorsChanged();
    void workspaceChangesChanged();
};

} // namespace zephra
