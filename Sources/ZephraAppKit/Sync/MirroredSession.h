#pragma once

#include "ZephraAppKit/Session/ApprovalRequest.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// A session as the sync mirror sees it. Used on the session's own (GUI)
// thread only.
class MirroredSession {
public:
    virtual ~MirroredSession() = default;

    virtual const std::vector<TranscriptItem>& items() const = 0;
    virtual bool isRunning() const = 0;
    virtual Date turnStartedAt() const = 0;
    virtual std::optional<ApprovalRequest> pendingApproval() const = 0;
    virtual std::optional<QuestionRequest> pendingQuestion() const = 0;
    virtual std::vector<TodoItem> todos() const = 0;
    virtual PermissionMode permissionMode() const = 0;
    // Differs whenever anything above may have changed; absent: unknown.
    virtual std::optional<std::int64_t> syncRevision() const { return std::nullopt; }
    virtual bool isClosed() const { return false; }

    // The rows changed since the last call, so that a mirror converts only
    // those; absent: not tracked (every row may have changed). One reader.
    struct RowChanges {
        std::vector<std::string> ids; // rows edited, added or removed
        bool reordered = false; // rows removed or moved
        bool reset = false; // a whole new list: no row is known any more
    };
    virtual std::optional<RowChanges> takeRowChanges() { return std::nullopt; }
    // Where a row is now; absent: no such row (or not tracked).
    virtual std::optional<std::size_t> rowOf(const std::string&) const { return std::nullopt; }

    virtual void submit(const std::string& text) = 0;
    virtual void selectModel(const std::string& id) = 0;
    virtual void changeMode(PermissionMode mode) = 0;
    virtual void resolveApproval(bool allow, ApprovalScope scope) = 0;
    // Keyed by each question's text.
    virtual void answerQuestion(const std::optional<std::map<std::string, std::string>>& answers) = 0;
    virtual void stop() = 0;
};

} // namespace zephra
