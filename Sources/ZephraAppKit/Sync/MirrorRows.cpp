/*
 * Works out, for one session, which transcript rows the phone still needs. `take` pulls the
 * session's row changes and stamps them with a new generation. `delta` then builds either an
 * incremental list of the changed rows or, through `wholeDelta`, the full list. `recorded`, called
 * after the phone has the delta, updates `m_sent` and clears changes up to the delta's generation.
 * Converted items are cached in `m_converted` and dropped whenever their row is reported changed.
 */
#include "ZephraAppKit/Sync/MirrorRows.h"

#include "ZephraAppKit/Sync/SyncTranscript.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace zephra {

void MirrorRows::take(MirroredSession& session)
{
    auto changes = session.takeRowChanges();
    // When the session does not track rows, `m_tracked` is false, so every later `delta` takes the
    // whole path.
    m_tracked = changes.has_value();
    if (!changes)
        return;
    // Each take that returns changes bumps the generation, even when the id list is empty.
    ++m_generation;
    if (changes->reset)
        m_converted.clear();
    // After a reset or reorder, deltas stay whole until `recorded` sees a whole delta at or after
    // this generation.
    if (changes->reset || changes->reordered)
        m_reorderedAt = m_generation;
    for (auto& id : changes->ids) {
        m_converted.erase(id);
        // insert_or_assign keeps the latest generation. A row changed in generation 3 and again in
        // 5 holds 5, so recording a delta of generation 3 leaves it owed.
        m_changed.insert_or_assign(std::move(id), m_generation);
    }
}

bool MirrorRows::hasChanges() const
{
    // An untracked session always answers false here, so the caller must rely on the revision to
    // decide whether to skip.
    return m_tracked && (!m_changed.empty() || m_reorderedAt != 0);
}

const SyncItem& MirrorRows::converted(const TranscriptItem& row, std::string id, Date now)
{
    auto found = m_converted.find(id);
    if (found == m_converted.end())
        found = m_converted.emplace(std::move(id), SyncTranscript::item(row, now)).first;
    return found->second;
}

MirrorRows::Delta MirrorRows::delta(const MirroredSession& session, bool snapshot, Date now)
{
    if (!m_tracked || snapshot || m_reorderedAt != 0)
        return wholeDelta(session, snapshot, now);
    std::vector<std::pair<std::size_t, const std::string*>> changed;
    changed.reserve(m_changed.size());
    std::size_t added = 0;
    for (const auto& [id, generation] : m_changed) {
        const auto index = session.rowOf(id);
        // A changed id the session can no longer place has been removed. Only a whole delta can
        // tell the phone about that.
        if (!index)
            return wholeDelta(session, snapshot, now);
        changed.emplace_back(*index, &id);
        // Counts the changed rows the phone has never had. These are the only ones allowed to grow
        // the row count.
        added += m_sent.count(id) == 0 ? 1 : 0;
    }
    const auto& rows = session.items();
    // A row replaced under a new id leaves its old id behind, untold.
    if (rows.size() != m_sent.size() + added)
        return wholeDelta(session, snapshot, now);
    // Pairs sort by row index first, so `publishing` and `rows` come out in row order.
    std::sort(changed.begin(), changed.end());
    Delta delta;
    delta.generation = m_generation;
    for (const auto& [index, id] : changed) {
        if (index >= rows.size())
            return wholeDelta(session, snapshot, now);
        const SyncItem& item = converted(rows[index], *id, now);
        const auto sent = m_sent.find(*id);
        // Only a row that differs from the phone's copy is published, but every changed row goes
        // into `rows` so that `recorded` can clear it.
        if (sent == m_sent.end() || sent->second != item)
            delta.publishing.push_back(item);
        delta.rows.push_back(item);
    }
    return delta;
}

MirrorRows::Delta MirrorRows::wholeDelta(const MirroredSession& session, bool snapshot, Date now)
{
    Delta delta;
    delta.whole = true;
    delta.snapshot = snapshot;
    delta.generation = m_generation;
    const auto& rows = session.items();
    if (m_tracked) {
        // Kept for the rows still there only.
        std::unordered_map<std::string, SyncItem> kept;
        kept.reserve(rows.size());
        delta.rows.reserve(rows.size());
        for (const auto& row : rows) {
            auto id = row.id();
            // extract moves a cached item out of the map. Rows that are no longer in the session
            // are never extracted, so they vanish when `m_converted` is replaced below.
            auto node = m_converted.extract(id);
            SyncItem item = node.empty() ? SyncTranscript::item(row, now) : std::move(node.mapped());
            delta.rows.push_back(item);
            kept.insert_or_assign(std::move(id), std::move(item));
        }
        m_converted = std::move(kept);
    } else {
        delta.rows = SyncTranscript::items(rows, now);
    }
    if (!delta.snapshot) {
        std::unordered_set<std::string_view> ids;
        ids.reserve(delta.rows.size());
        for (const auto& item : delta.rows)
            ids.insert(item.id);
        // The phone cannot be told a row is gone but by a snapshot.
        delta.snapshot = std::any_of(m_sent.begin(), m_sent.end(), [&](const auto& sent) { return !ids.count(sent.first); });
    }
    if (delta.snapshot) {
        // A snapshot republishes every row, including rows the phone already has unchanged.
        delta.publishing = delta.rows;
    } else {
        for (const auto& item : delta.rows) {
            const auto sent = m_sent.find(item.id);
            if (sent == m_sent.end() || sent->second != item)
                delta.publishing.push_back(item);
        }
    }
    return delta;
}

void MirrorRows::recorded(Delta delta)
{
    // A whole delta rebuilds `m_sent` from scratch, so ids of rows that are gone do not linger.
    if (delta.whole)
        m_sent.clear();
    for (auto& item : delta.rows) {
        std::string id = item.id;
        m_sent.insert_or_assign(std::move(id), std::move(item));
    }
    // A row changed again since the delta was made is still owed.
    std::erase_if(m_changed, [&](const auto& entry) { return entry.second <= delta.generation; });
    // The reorder mark is cleared only if no later take set it again after this delta was built.
    if (delta.whole && m_reorderedAt <= delta.generation)
        m_reorderedAt = 0;
}

} // namespace zephra
