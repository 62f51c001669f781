#pragma once

#include "ZephraAppKit/Session/LiveAnswer.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantMap>

#include <cstddef>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephra {

// The transcript rows of a session for the views, one per item, keyed by the
// item's id (a media card inserts a row, so indexes move). The owner reports
// each change as it makes it; a view keeps its delegates for rows that stay.
// The answer that streams, and the last one that did, is a live row: its
// data holds "live", a `LiveAnswer` that carries its text and label, in
// place of "text" and "accessibilityLabel", and its growth is told there, not
// as a change of the row.
class TranscriptRows final : public QAbstractListModel {
    Q_OBJECT
    // What a view follows of the last row, as small values that notify only
    // when they change, so a streamed answer is not copied out whole to learn
    // that it grew: the row's kind ("" with no rows) and, for a row whose
    // text grows on screen (a message, an answer, a notice), the bytes of its
    // text (else 0).
    Q_PROPERTY(QString lastKind READ lastKind NOTIFY lastKindChanged)
    Q_PROPERTY(int lastTextLength READ lastTextLength NOTIFY lastTextLengthChanged)
    // The last row's text when it is an answer, else "": made when read.
    Q_PROPERTY(QString lastAnswer READ lastAnswer NOTIFY lastAnswerChanged)
public:
    enum Role { idRole = Qt::UserRole, kindRole, rowRole };

    explicit TranscriptRows(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<TranscriptItem>& items() const { return m_items; }
    // The row of an item id; -1 when none.
    int rowOf(const std::string& id) const;

    void append(TranscriptItem item);
    void insert(std::size_t index, TranscriptItem item);
    // A row of another kind is told as removed and inserted, so a view
    // never shows it in an item made for the old kind.
    void replace(std::size_t index, TranscriptItem item);
    // Changes a row in place (its id stays), without copying it.
    template<typename Change>
    void edit(std::size_t index, Change&& change)
    {
        if (index >= m_items.size())
            return;
        change(m_items[index]);
        changed(index);
    }
    // A whole new list (a loaded history, a rewind).
    void reset(std::vector<TranscriptItem> items);

    // Between the two, changes of rows already shown are told as one range
    // at the end, so a streamed batch costs the views one update.
    void beginBatch();
    void endBatch();

    // What a view reads of one row: "kind" and the fields of its case.
    static QVariantMap rowData(const TranscriptItem& item);

    QString lastKind() const;
    int lastTextLength() const { return m_lastTextLength; }
    QString lastAnswer() const;
    // The live answer, if any, and its row (-1 when none).
    const LiveAnswer* liveAnswer() const { return m_live; }
    int liveRow() const;

signals:
    // The live answer's row took new text, which is not told as changed data
    // (views draw it from the live answer): for readers of whole rows.
    void liveRowGrew(int row);
    void lastKindChanged();
    void lastTextLengthChanged();
    void lastAnswerChanged();

private:
    void reindexFrom(std::size_t index);
    void remove(std::size_t index);
    void changed(std::size_t index);
    // The last row may be another or different: its values are read again,
    // at the end of a batch when in one.
    void lastTouched();
    void refreshLast();
    // Tells views of the row's change, at the end of a batch when in one.
    void tell(std::size_t row);
    static bool streamingAnswer(const TranscriptItem& item);
    // Makes a streaming answer at `row` the live one, or hands the live
    // answer its new text; whether the row's own data changed too.
    bool touchLive(std::size_t row);
    void adoptLive(const TranscriptItem& item);
    // The row of the answer that was live reads as text again; told unless
    // the caller tells it.
    void releaseLive(bool tellRow);
    void refreshLive();

    bool m_inBatch = false;
    std::optional<std::pair<std::size_t, std::size_t>> m_dirty;
    bool m_lastDirty = false;

    // The last row's values as last told.
    std::string_view m_lastKind;
    int m_lastTextLength = 0;
    std::string m_lastAnswer;

    QPointer<LiveAnswer> m_live;
    std::string m_liveID;
    bool m_liveStreaming = false; // as its row's data last told it
    bool m_liveDirty = false;

    std::vector<TranscriptItem> m_items;
    std::unordered_map<std::string, std::size_t> m_rowOfID;
};

} // namespace zephra
