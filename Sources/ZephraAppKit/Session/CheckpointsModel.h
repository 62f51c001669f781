#pragma once

// Qt first: moc reads the standard headers the way Qt's own headers set up.
#include <QObject>

#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class AgentDriver;
class TaskScope;

// The restore points of a session for the restore-points sheet: newest first,
// the preview of the one selected, and the rewind to it. The driver is asked
// from the model's own threads; everything else happens on the GUI thread.
class CheckpointsModel final : public QObject {
    Q_OBJECT
public:
    struct Row {
        std::int64_t id = 0;
        std::string title; // the label's first line, at most 80 characters and "…"
        Date created;
        int fileCount = 0;
        bool canRestoreConversation = false;

        bool canRestoreFiles() const { return fileCount > 0; }
        static Row from(const CheckpointInfo& info);
        bool operator==(const Row&) const = default;
    };
    // Told on the GUI thread after a successful rewind.
    using Completion = std::function<void(bool restoredConversation, const RewindReport& report)>;

    CheckpointsModel(std::shared_ptr<AgentDriver> driver, Completion onRewound, QObject* parent = nullptr);
    ~CheckpointsModel() override;

    const std::vector<Row>& rows() const { return m_rows; }
    const std::optional<Row>& selected() const { return m_selected; }
    const std::optional<RewindPreview>& preview() const { return m_preview; }
    bool isBusy() const { return m_isBusy; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }

    void load();
    void select(std::optional<std::int64_t> id);
    void rewind(bool restoreConversation);

signals:
    void rowsChanged();
    void selectedChanged();
    void previewChanged();
    void isBusyChanged();
    void errorMessageChanged();

private:
    void load(std::function<void()> then);
    void setRows(std::vector<Row> rows);
    void setSelected(std::optional<Row> row);
    void setPreview(std::optional<RewindPreview> preview);
    void setBusy(bool busy);
    void setErrorMessage(std::optional<std::string> message);

    std::shared_ptr<AgentDriver> m_driver;
    Completion m_onRewound;
    std::vector<Row> m_rows;
    std::optional<Row> m_selected;
    std::optional<RewindPreview> m_preview;
    bool m_isBusy = false;
    std::optional<std::string> m_errorMessage;
    // Last: joined before anything above goes.
    std::unique_ptr<TaskScope> m_scope;
};

} // namespace zephra
