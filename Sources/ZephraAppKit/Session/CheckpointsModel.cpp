/*
 * Builds the restore-points list from the driver's checkpoints, fetches a rewind preview for a
 * selected row, and runs the rewind. Each driver call runs as a task in the model's TaskScope, and
 * its result is posted back with postQueued to the object's thread. There the setters store it and
 * emit a change signal only when assignChanged reports a change. A rewind clears the selection and
 * reloads the rows before it calls the completion and clears the busy flag, so the owner sees the
 * refreshed list by the time it is told.
 */
#include "ZephraAppKit/Session/CheckpointsModel.h"

#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/Text.h"

#include <array>
#include <string_view>

namespace zephra {

namespace {

// Counted in grapheme clusters. A longer label keeps 80 of them plus "…", so a shortened title has
// 81.
constexpr std::size_t titleLimit = 80;

// The text up to the first line break of any kind.
std::string_view firstLine(std::string_view label)
{
    static constexpr std::array<std::string_view, 7> breaks { "\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8",
        "\xE2\x80\xA9" };
    // find gives npos for a missing mark, and min keeps the smaller value, so a label with no
    // break is kept whole. A break at offset 0 gives an empty line.
    auto end = label.size();
    for (auto mark : breaks)
        end = std::min(end, label.find(mark));
    return label.substr(0, end);
}

std::string_view trimmedBlanks(std::string_view text)
{
    // Only spaces and tabs are trimmed. A line of nothing but blanks gives an empty view.
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string describe(const std::exception& error) { return error.what(); }

} // namespace

CheckpointsModel::Row CheckpointsModel::Row::from(const CheckpointInfo& info)
{
    // Example: the label "  Fix build\nmore" gives the title "Fix build". Trimming runs after the
    // first line is cut, so blanks before the break are removed too.
    auto line = trimmedBlanks(firstLine(info.label));
    std::string title(line);
    if (text::graphemeCount(line) > titleLimit)
        title = std::string(text::graphemePrefix(line, titleLimit)) + "…";
    // The conversation counts as restorable whenever messageCount is present, whatever its value,
    // zero included.
    return Row { info.id, std::move(title), info.created, static_cast<int>(info.files.size()), info.messageCount.has_value() };
}

CheckpointsModel::CheckpointsModel(std::shared_ptr<AgentDriver> driver, Completion onRewound, QObject* parent)
    : QObject(parent)
    , m_driver(std::move(driver))
    , m_onRewound(std::move(onRewound))
    , m_scope(std::make_unique<TaskScope>())
{
}

// Resetting the scope in the body joins the pending tasks before any member is destroyed. Those
// tasks capture `this` and post back to it.
CheckpointsModel::~CheckpointsModel() { m_scope.reset(); }

void CheckpointsModel::load() { load({}); }

void CheckpointsModel::load(std::function<void()> then)
{
    // The driver is captured by shared_ptr, so the task keeps it alive while it runs.
    m_scope->spawn([this, driver = m_driver, then = std::move(then)] {
        auto checkpoints = driver->checkpoints();
        std::vector<Row> rows;
        // Reverses the driver's order: the last checkpoint it returns becomes the first row.
        for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it)
            rows.push_back(Row::from(*it));
        postQueued(this, [this, rows = std::move(rows), then] {
            setRows(rows);
            if (then)
                then();
        });
    });
}

void CheckpointsModel::select(std::optional<std::int64_t> id)
{
    // Any earlier error is cleared as soon as a new selection starts.
    setErrorMessage(std::nullopt);
    std::optional<Row> row;
    // Only ids present in the current rows are looked up. A null or unknown id clears the
    // selection and the preview without asking the driver.
    if (id)
        for (const auto& candidate : m_rows)
            if (candidate.id == *id) {
                row = candidate;
                break;
            }
    if (!row) {
        setSelected(std::nullopt);
        setPreview(std::nullopt);
        return;
    }
    // The row is copied into the task. Selection and preview are set together only once the
    // preview has arrived.
    m_scope->spawn([this, driver = m_driver, row = *row] {
        try {
            auto preview = driver->previewRewind(row.id);
            postQueued(this, [this, preview, row] {
                setPreview(preview);
                setSelected(row);
            });
        } catch (const std::exception& error) {
            // On failure the selection and preview are cleared, so nothing stays selected next to
            // the error.
            postQueued(this, [this, message = describe(error)] {
                setSelected(std::nullopt);
                setPreview(std::nullopt);
                setErrorMessage(message);
            });
        }
    });
}

void CheckpointsModel::rewind(bool restoreConversation)
{
    // Ignored without a selection or while a rewind is running, so only one rewind runs at a time.
    if (!m_selected || m_isBusy)
        return;
    setBusy(true);
    // The id is captured now, so later selection changes cannot redirect the rewind.
    m_scope->spawn([this, driver = m_driver, id = m_selected->id, restoreConversation] {
        try {
            auto report = driver->rewind(id, restoreConversation);
            postQueued(this, [this, report, restoreConversation] {
                setErrorMessage(std::nullopt);
                setSelected(std::nullopt);
                setPreview(std::nullopt);
                // The completion and the end of busy run only after the reloaded rows are set.
                load([this, report, restoreConversation] {
                    if (m_onRewound)
                        m_onRewound(restoreConversation, report);
                    setBusy(false);
                });
            });
        } catch (const std::exception& error) {
            // On failure the selection and preview are kept, so the same rewind can be tried
            // again.
            postQueued(this, [this, message = describe(error)] {
                setErrorMessage(message);
                setBusy(false);
            });
        }
    });
}

void CheckpointsModel::setRows(std::vector<Row> rows)
{
    if (assignChanged(m_rows, std::move(rows)))
        emit rowsChanged();
}

void CheckpointsModel::setSelected(std::optional<Row> row)
{
    if (assignChanged(m_selected, std::move(row)))
        emit selectedChanged();
}

void CheckpointsModel::setPreview(std::optional<RewindPreview> preview)
{
    if (assignChanged(m_preview, std::move(preview)))
        emit previewChanged();
}

void CheckpointsModel::setBusy(bool busy)
{
    if (assignChanged(m_isBusy, busy))
        emit isBusyChanged();
}

void CheckpointsModel::setErrorMessage(std::optional<std::string> message)
{
    if (assignChanged(m_errorMessage, std::move(message)))
        emit errorMessageChanged();
}

} // namespace zephra
