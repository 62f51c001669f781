#pragma once

#include "ZephraAppKit/Sync/MirroredSession.h"

#include <QMetaObject>

#include <vector>

namespace zephra {

class TranscriptRows;

// Hears a session's transcript rows change and keeps, until taken, the ids
// of the rows edited, added or removed. Lives on the rows' thread.
class TranscriptRowJournal {
public:
    explicit TranscriptRowJournal(TranscriptRows* rows);
    ~TranscriptRowJournal();
    TranscriptRowJournal(const TranscriptRowJournal&) = delete;
    TranscriptRowJournal& operator=(const TranscriptRowJournal&) = delete;

    MirroredSession::RowChanges take();

private:
    void note(int first, int last);

    TranscriptRows* m_rows;
    MirroredSession::RowChanges m_changes;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace zephra
