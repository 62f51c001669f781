/*
 * Presents a session's transcript items to views as a Qt list model, one row per item, with a map
 * from item id to row that reindexFrom rebuilds from the changed position after each insert or
 * remove. Changes come in through insert, replace, remove, edit (via changed) and reset. Between
 * beginBatch and endBatch, row changes merge into one dirty range, and inserts and removes shift
 * that range; endBatch emits it once. A streaming assistant answer gets a LiveAnswer object: the
 * row's data holds that object in place of its text, and its text growth is reported through
 * liveRowGrew rather than dataChanged. The last row's kind, text length and answer text are
 * cached, so their notify signals fire only when a value differs.
 */
#include "ZephraAppKit/Session/TranscriptRows.h"

#include "ZephraAppKit/Session/Attachments.h"
#include "ZephraAppKit/Session/LiveAnswer.h"

#include <QDateTime>

#include <climits>

namespace zephra {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent value becomes an invalid QVariant, so a view can tell it apart from an empty string.
QVariant optionalText(const std::optional<std::string>& value)
{
    return value ? QVariant(text(*value)) : QVariant();
}

// A sent prompt carries its attachments as a last paragraph of "@path"
// mentions; the row shows them as tiles and the rest as the message.
void userFields(QVariantMap& map, const TranscriptItem::User& row)
{
    // The paths keep the order split returns; the message text excludes them.
    auto split = Attachments::split(row.text);
    QVariantList attachments;
    for (const auto& path : split.paths)
        attachments.push_back(text(path));
    map["text"] = text(split.text);
    map["attachments"] = attachments;
}

// Dates go to the views as seconds since 2001-01-01, as the rows store them.
QVariant seconds(Date date) { return date.secondsSinceReferenceDate(); }

// A value outside the listed cases reads as "running".
const char* statusText(ToolCallItem::Status status)
{
    switch (status) {
    case ToolCallItem::Status::running:
        return "running";
    case ToolCallItem::Status::succeeded:
        return "succeeded";
    case ToolCallItem::Status::failed:
        return "failed";
    }
    return "running";
}

// A value outside the listed cases reads as "context".
const char* diffKindText(DiffLine::Kind kind)
{
    switch (kind) {
    case DiffLine::Kind::context:
        return "context";
    case DiffLine::Kind::removed:
        return "removed";
    case DiffLine::Kind::added:
        return "added";
    }
    return "context";
}

// An edit carries its diff as a list of {kind, text} maps. A write carries only its line count and
// preview lines. A change holding neither alternative gets only "path".
QVariantMap changeData(const FileChange& change)
{
    QVariantMap map;
    map["path"] = text(change.path());
    if (const auto* edit = std::get_if<FileChange::Edit>(&change.value)) {
        map["change"] = "edit";
        QVariantList lines;
        for (const auto& line : edit->diff) {
            QVariantMap row;
            row["kind"] = diffKindText(line.kind);
            row["text"] = text(line.text);
            lines.push_back(row);
        }
        map["diff"] = lines;
    } else if (const auto* write = std::get_if<FileChange::Write>(&change.value)) {
        map["change"] = "write";
        // Cast to qlonglong, a type QVariant holds directly.
        map["lineCount"] = static_cast<qlonglong>(write->lineCount);
        QStringList preview;
        for (const auto& line : write->preview)
            preview.push_back(text(line));
        map["preview"] = preview;
    }
    return map;
}

// A value outside the listed cases reads as "pending".
const char* jobStatusText(MediaJob::Status status)
{
    switch (status) {
    case MediaJob::Status::pending:
        return "pending";
    case MediaJob::Status::done:
        return "done";
    case MediaJob::Status::failed:
        return "failed";
    }
    return "pending";
}

// A value outside the listed cases reads as "image".
const char* jobKindText(MediaJob::Kind kind)
{
    switch (kind) {
    case MediaJob::Kind::image:
        return "image";
    case MediaJob::Kind::video:
        return "video";
    case MediaJob::Kind::audio:
        return "audio";
    }
    return "image";
}

// Every name is a string literal, so the returned pointer stays valid for the whole run;
// refreshLast relies on this when it keeps one in m_lastKind as a string_view.
const char* kindText(const TranscriptItem& item)
{
    return std::visit(
        [](const auto& row) {
            using Row = std::decay_t<decltype(row)>;
            if constexpr (std::is_same_v<Row, TranscriptItem::User>)
                return "user";
            else if constexpr (std::is_same_v<Row, TranscriptItem::Assistant>)
                return "assistant";
            else if constexpr (std::is_same_v<Row, ThinkingItem>)
                return "thinking";
            else if constexpr (std::is_same_v<Row, ToolCallItem>)
                return "toolCall";
            else if constexpr (std::is_same_v<Row, TranscriptItem::Notice>)
                return "notice";
            else {
                // Stops the build if the item variant gains an alternative that has no name here.
                static_assert(std::is_same_v<Row, MediaCardItem>);
                return "media";
            }
        },
        item.value);
}

// The text of a row whose growth moves what is on screen; none for the
// others (a thought, a tool call, a media card).
const std::string* growingText(const TranscriptItem& item)
{
    // The returned pointer points into the item, so it is valid only until m_items changes.
    if (const auto* user = std::get_if<TranscriptItem::User>(&item.value))
        return &user->text;
    if (const auto* answer = std::get_if<TranscriptItem::Assistant>(&item.value))
        return &answer->text;
    if (const auto* notice = std::get_if<TranscriptItem::Notice>(&item.value))
        return &notice->text;
    return nullptr;
}

} // namespace

TranscriptRows::TranscriptRows(QObject* parent)
    : QAbstractListModel(parent)
{
}

int TranscriptRows::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant TranscriptRows::data(const QModelIndex& index, int role) const
{
    // An invalid or out-of-range index yields an invalid QVariant for every role.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_items.size())
        return {};
    const auto& item = m_items[static_cast<std::size_t>(index.row())];
    switch (role) {
    case idRole:
        return text(item.id());
    case kindRole:
        return QString::fromLatin1(kindText(item));
    case rowRole: {
        auto row = rowData(item);
        // Only the current live answer's row is rewritten, so views read its growing text from the
        // LiveAnswer, not from a copy taken when the row was read.
        if (m_live && item.id() == m_liveID) {
            row.remove("text");
            row.remove("accessibilityLabel");
            row.insert("live", QVariant::fromValue<QObject*>(m_live.data()));
        }
        return row;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptRows::roleNames() const
{
    // Not "row": a delegate's `model.row` can be its row number.
    return { { idRole, "rowID" }, { kindRole, "kind" }, { rowRole, "rowData" } };
}

// The lookup is an average constant-time hash lookup, and it is right only because every insert,
// remove, replace and reset keeps m_rowOfID in step with m_items.
int TranscriptRows::rowOf(const std::string& id) const
{
    auto found = m_rowOfID.find(id);
    return found == m_rowOfID.end() ? -1 : static_cast<int>(found->second);
}

// With no live answer, this is -1 without a lookup.
int TranscriptRows::liveRow() const { return m_live ? rowOf(m_liveID) : -1; }

void TranscriptRows::append(TranscriptItem item) { insert(m_items.size(), std::move(item)); }

void TranscriptRows::insert(std::size_t index, TranscriptItem item)
{
    // An index past the end appends. For example, insert(10, item) on 3 rows puts the item at row
    // 3.
    index = std::min(index, m_items.size());
    bool live = streamingAnswer(item);
    // The answer live before is told as a row of text before the new row comes.
    if (live)
        releaseLive(true);
    beginInsertRows({}, static_cast<int>(index), static_cast<int>(index));
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    reindexFrom(index);
    // Shifts the pending range. With a dirty range of [2,5], inserting at 3 gives [2,6], inserting
    // at 1 gives [3,6], and inserting at 6 leaves it unchanged.
    if (m_dirty && m_dirty->second >= index) {
        // Rows at or after the insertion moved down by one.
        if (m_dirty->first >= index)
            ++m_dirty->first;
        ++m_dirty->second;
    }
    // Live from its first read.
    if (live)
        adoptLive(m_items[index]);
    endInsertRows();
    // The cached last-row values change only when the new row is the last one.
    if (index + 1 == m_items.size())
        lastTouched();
}

void TranscriptRows::replace(std::size_t index, TranscriptItem item)
{
    // An out-of-range replace is ignored.
    if (index >= m_items.size())
        return;
    // The transcript list reuses its row items by kind: a row of another
    // kind is a new row, not changed data.
    if (std::string_view(kindText(m_items[index])) != kindText(item)) {
        // Going through insert means a streaming answer of the new kind is adopted as live there.
        remove(index);
        insert(index, std::move(item));
        return;
    }
    auto oldID = m_items[index].id();
    auto newID = item.id();
    m_items[index] = std::move(item);
    // A new id moves the map entry. If the old id was live, it is released without telling,
    // because changed() below tells the row, and touchLive there may adopt the new item if it
    // streams.
    if (oldID != newID) {
        m_rowOfID.erase(oldID);
        m_rowOfID[newID] = index;
        // Its row is told as changed below.
        if (m_live && oldID == m_liveID)
            releaseLive(false);
    }
    changed(index);
}

// Precondition: index < m_items.size(); this method does no bounds check.
void TranscriptRows::remove(std::size_t index)
{
    auto id = m_items[index].id();
    // Released without telling, since the row is about to be removed.
    if (m_live && id == m_liveID)
        releaseLive(false);
    beginRemoveRows({}, static_cast<int>(index), static_cast<int>(index));
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    // The removed id is erased here, because reindexFrom only rewrites entries for ids still in
    // the list.
    m_rowOfID.erase(id);
    reindexFrom(index);
    // With a dirty range of [2,5], removing 3 gives [2,4] and removing 1 gives [1,4]; with [3,5],
    // removing 3 gives [3,4]; with [3,3], removing 3 clears it.
    if (m_dirty && m_dirty->second >= index) {
        auto& [first, last] = *m_dirty;
        if (first == index && last == index) {
            m_dirty.reset(); // only the removed row was to be told
        } else {
            // Rows after the removed one moved up by one.
            if (first > index)
                --first;
            --last;
        }
    }
    endRemoveRows();
}

void TranscriptRows::reset(std::vector<TranscriptItem> items)
{
    // Released without telling, because the model reset below makes views reread every row.
    releaseLive(false);
    beginResetModel();
    m_items = std::move(items);
    m_rowOfID.clear();
    m_dirty.reset();
    reindexFrom(0);
    // After a reset, only the last item can become the live answer.
    if (!m_items.empty() && streamingAnswer(m_items.back()))
        adoptLive(m_items.back());
    endResetModel();
    lastTouched();
}

// This is a flag, not a count, so with nested calls the first endBatch ends the batch.
void TranscriptRows::beginBatch() { m_inBatch = true; }

void TranscriptRows::endBatch()
{
    m_inBatch = false;
    // Runs first, so the LiveAnswer gets the batch's accumulated text in one show call.
    refreshLive();
    if (m_dirty) {
        auto [first, last] = *m_dirty;
        m_dirty.reset();
        // Clamps to the current size: a range of [4,9] over 6 rows becomes [4,5]. An empty list
        // fails the first < size check, so nothing is emitted.
        last = std::min(last, m_items.empty() ? 0 : m_items.size() - 1);
        if (first < m_items.size())
            emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
    }
    // The flag is cleared before refreshLast runs.
    if (std::exchange(m_lastDirty, false))
        refreshLast();
}

void TranscriptRows::changed(std::size_t row)
{
    // touchLive says whether the row's own data changed for views; pure text growth of the live
    // answer does not count.
    if (touchLive(row))
        tell(row);
    if (row + 1 == m_items.size())
        lastTouched();
}

void TranscriptRows::tell(std::size_t row)
{
    if (m_inBatch) {
        // Merges into one min/max range. Telling rows 2 and 7 gives [2,7], which also covers the
        // unchanged rows between them.
        m_dirty = m_dirty ? std::pair(std::min(m_dirty->first, row), std::max(m_dirty->second, row)) : std::pair(row, row);
    } else {
        auto at = index(static_cast<int>(row));
        emit dataChanged(at, at);
    }
}

bool TranscriptRows::streamingAnswer(const TranscriptItem& item)
{
    const auto* answer = std::get_if<TranscriptItem::Assistant>(&item.value);
    return answer && answer->isStreaming;
}

bool TranscriptRows::touchLive(std::size_t row)
{
    const auto& item = m_items[row];
    const auto* answer = std::get_if<TranscriptItem::Assistant>(&item.value);
    if (m_live && item.id() == m_liveID) {
        // The live row stopped being an answer: the live answer is released without telling, and
        // true makes the caller tell the row.
        if (!answer) {
            releaseLive(false);
            return true;
        }
        m_liveDirty = true;
        if (!m_inBatch)
            refreshLive();
        // Its text is the live answer's to tell; its data holds only whether
        // it streams.
        return std::exchange(m_liveStreaming, answer->isStreaming) != answer->isStreaming;
    }
    // A streaming answer in another row takes over: the old live row is told as text again, and
    // the caller tells this one.
    if (streamingAnswer(item)) {
        releaseLive(true);
        adoptLive(item);
    }
    return true;
}

void TranscriptRows::adoptLive(const TranscriptItem& item)
{
    // Parented to the model, and freed later by releaseLive through deleteLater.
    m_live = new LiveAnswer(this);
    m_liveID = item.id();
    m_liveStreaming = streamingAnswer(item);
    // Shown at the end of the batch, with all of its deltas.
    m_liveDirty = true;
    if (!m_inBatch)
        refreshLive();
}

void TranscriptRows::releaseLive(bool tellRow)
{
    if (!m_live)
        return;
    // The row is read while m_liveID still names it.
    int row = rowOf(m_liveID);
    // Later: a view may still hold it until it reads the row again.
    m_live->deleteLater();
    m_live = nullptr;
    m_liveID.clear();
    m_liveDirty = false;
    if (tellRow && row >= 0)
        tell(static_cast<std::size_t>(row));
}

void TranscriptRows::refreshLive()
{
    // Clears the dirty flag even when there is no live answer.
    if (!std::exchange(m_liveDirty, false) || !m_live)
        return;
    int row = rowOf(m_liveID);
    if (row < 0)
        return;
    // The live answer is shown and the growth signalled only while its row still holds an
    // assistant answer.
    if (const auto* answer = std::get_if<TranscriptItem::Assistant>(&m_items[static_cast<std::size_t>(row)].value)) {
        m_live->show(*answer);
        emit liveRowGrew(row);
    }
}

// m_lastKind views either a literal from kindText or an empty literal, so it never dangles.
QString TranscriptRows::lastKind() const { return QString::fromLatin1(m_lastKind.data(), m_lastKind.size()); }

QString TranscriptRows::lastAnswer() const { return text(m_lastAnswer); }

void TranscriptRows::lastTouched()
{
    if (m_inBatch)
        m_lastDirty = true;
    else
        refreshLast();
}

void TranscriptRows::refreshLast()
{
    const TranscriptItem* last = m_items.empty() ? nullptr : &m_items.back();
    std::string_view kind = last ? kindText(*last) : "";
    const std::string* grown = last ? growingText(*last) : nullptr;
    // The length is clamped to INT_MAX for the int property.
    int length = grown ? static_cast<int>(std::min<std::size_t>(grown->size(), INT_MAX)) : 0;
    const auto* answer = last ? std::get_if<TranscriptItem::Assistant>(&last->value) : nullptr;
    // When the last row is not an answer, this counts as a change only if the cached answer was
    // non-empty, which is then cleared. For example, a last answer going from "abc" to "abcd"
    // changes the length (3 to 4) and the answer, but not the kind.
    bool answerChanged = answer ? answer->text != m_lastAnswer : !m_lastAnswer.empty();
    if (answerChanged)
        m_lastAnswer = answer ? answer->text : std::string();
    bool kindChanged = kind != m_lastKind;
    m_lastKind = kind;
    bool lengthChanged = std::exchange(m_lastTextLength, length) != length;
    // Told once all three hold their new values.
    if (kindChanged)
        emit lastKindChanged();
    if (lengthChanged)
        emit lastTextLengthChanged();
    if (answerChanged)
        emit lastAnswerChanged();
}

// Costs one map write per row from index to the end.
void TranscriptRows::reindexFrom(std::size_t index)
{
    for (std::size_t i = index; i < m_items.size(); ++i)
        m_rowOfID[m_items[i].id()] = i;
}

QVariantMap TranscriptRows::rowData(const TranscriptItem& item)
{
    QVariantMap map;
    map["id"] = text(item.id());
    std::visit(
        [&](const auto& row) {
            using Row = std::decay_t<decltype(row)>;
            // Every row map gets "kind", matching kindRole.
            map["kind"] = kindText(item);
            if constexpr (std::is_same_v<Row, TranscriptItem::User>) {
                userFields(map, row);
            } else if constexpr (std::is_same_v<Row, TranscriptItem::Assistant>) {
                map["text"] = text(row.text);
                map["isStreaming"] = row.isStreaming;
            } else if constexpr (std::is_same_v<Row, ThinkingItem>) {
                map["text"] = text(row.text);
                map["startedAt"] = seconds(row.startedAt);
                // An absent endedAt becomes an invalid QVariant.
                map["endedAt"] = row.endedAt ? seconds(*row.endedAt) : QVariant();
            } else if constexpr (std::is_same_v<Row, ToolCallItem>) {
                map["name"] = text(row.name);
                map["summary"] = text(row.summary);
                map["status"] = statusText(row.status);
                map["output"] = optionalText(row.output);
                map["change"] = row.change ? QVariant(changeData(*row.change)) : QVariant();
                map["startedAt"] = seconds(row.startedAt);
                map["shellID"] = optionalText(row.shellID);
                map["command"] = optionalText(row.command);
            } else if constexpr (std::is_same_v<Row, TranscriptItem::Notice>) {
                map["text"] = text(row.text);
                // Any notice kind other than error reads as "info".
                map["noticeKind"] = row.kind == NoticeKind::error ? "error" : "info";
            } else if constexpr (std::is_same_v<Row, MediaCardItem>) {
                map["tool"] = text(row.tool);
                map["stalled"] = row.stalled;
                map["isPending"] = row.isPending();
                QVariantList jobs;
                for (const auto& job : row.jobs) {
                    QVariantMap entry;
                    entry["id"] = text(job.id);
                    entry["status"] = jobStatusText(job.status);
                    entry["url"] = job.url ? QVariant(text(job.url->text())) : QVariant();
                    entry["mediaKind"] = job.kind ? QVariant(jobKindText(*job.kind)) : QVariant();
                    jobs.push_back(entry);
                }
                map["jobs"] = jobs;
            }
        },
        item.value);
    // Added after the case fields, for every kind; data() removes it again for the live row.
    map["accessibilityLabel"] = text(item.accessibilityLabel());
    return map;
}

} // namespace zephra
