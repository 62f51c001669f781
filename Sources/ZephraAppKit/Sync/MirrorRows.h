#pragma once

#include "ZephraAppKit/Sync/MirroredSession.h"
#include "ZephraSync/SyncEventPayload.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephra {

// What of a session's transcript the phone still lacks. A row is converted
// once and its item kept until the session reports the row changed, and when
// the session tracks its rows only the changed ones are looked at: a streamed
// event costs the rows it touched, not the transcript's length. A session that
// does not track its rows is converted whole each time.
//
// Not thread-safe: the owner guards it; `take` and `delta` read the session on
// its own thread.
class MirrorRows {
public:
    struct Delta {
        std::vector<SyncItem> publishing; // in row order
        bool snapshot = false;
        bool whole = false; // `rows` is every row, not only the changed ones
        std::vector<SyncItem> rows;
        std::uint64_t generation = 0;
    };

    // Takes the rows the session reports changed since the last take.
    void take(MirroredSession& session);
    // True when a row may have changed since the phone last had it.
    bool hasChanges() const;
    // What to publish now; a snapshot sends every row.
    Delta delta(const MirroredSession& session, bool snapshot, Date now);
    // The phone has the delta's rows.
    void recorded(Delta delta);

private:
    const SyncItem& converted(const TranscriptItem& row, std::string id, Date now);
    Delta wholeDelta(const MirroredSession& session, bool snapshot, Date now);

    bool m_tracked = false;
    std::uint64_t m_generation = 0;
    // Row id → its item, dropped when the row is reported changed.
    std::unordered_map<std::string, SyncItem> m_converted;
    // Row id → the generation it last changed in, until the phone has it.
    std::unordered_map<std::string, std::uint64_t> m_changed;
    std::uint64_t m_reorderedAt = 0; // 0: none pending
    // What the phone has, by row id.
    std::unordered_map<std::string, SyncItem> m_sent;
};

} // namespace zephra
