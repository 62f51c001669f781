/*
 * Reads chat lanes written by every device of the account. chats() groups the verified lane metas
 * by chat id and hides deleted chats; read() follows each lane of one chat from its cursor, joins
 * event pieces into entries with join(), merges and orders them, and returns cursors for the next
 * call. The marks, when given, are raised as metas are accepted and make chats() skip rows that
 * fell behind.
 */
#include "ZephraSync/ChatLibrary.h"

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>
#include <set>

namespace zephra {

ChatLibrary::ChatLibrary(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, std::shared_ptr<ChatLaneMarks> marks)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_marks(std::move(marks))
{
}

std::vector<ChatSummary> ChatLibrary::chats(std::stop_token stop) const
{
    const auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    const ChainReader reader(m_account, m_api, RecordDirection::chat);
    std::map<std::string, std::vector<std::pair<ChatLaneMeta, ChatLane>>> byChat;
    for (const SyncSessionRow& row : m_api->sessions(*deviceID, stop)) {
        if (!row.id.starts_with("chat-"))
            continue;
        // A row with a meta sequence below the seen mark is a lane shown behind what this device
        // already accepted, so it is left out.
        if (m_marks && row.metaSeq < m_marks->seenMeta(row.id))
            continue;
        std::optional<ChainReader::Authored<ChatLaneMeta>> authored;
        try {
            // Any roster author is accepted here, and a meta that throws when read drops only its
            // row.
            authored = reader.authoredMeta<ChatLaneMeta>(row, [](const RosterDevice&) { return true; });
        } catch (...) {
            continue;
        }
        // The row's id must equal the lane name built from the meta's chat id and the row's own
        // device, so a lane cannot list itself under another chat or device.
        if (row.id != ChatLaneFormat::laneName(authored->meta.chatID, row.deviceID))
            continue;
        if (m_marks)
            m_marks->setSeenMeta(row.metaSeq, row.id);
        byChat[authored->meta.chatID].push_back({ authored->meta, ChatLane { row.id, row.deviceID, authored->author.name } });
    }
    std::vector<ChatSummary> summaries;
    for (auto& [chatID, lanes] : byChat) {
        const ChatLaneMeta* newest = nullptr;
        std::optional<Date> deletedAt;
        for (const auto& [meta, lane] : lanes) {
            if (!newest || meta.updatedAt > newest->updatedAt)
                newest = &meta;
            if (meta.deletedAt && (!deletedAt || *meta.deletedAt > *deletedAt))
                deletedAt = meta.deletedAt;
        }
        // A chat is hidden when its latest deletion is at or after its newest update: updates at 5
        // and 7 with a deletion at 7 hide it, a deletion at 6 does not. Ties in updatedAt keep the
        // first lane's meta.
        if (deletedAt && *deletedAt >= newest->updatedAt)
            continue;
        ChatSummary summary { chatID, newest->title, newest->updatedAt, {} };
        for (const auto& [meta, lane] : lanes)
            summary.lanes.push_back(lane);
        std::sort(summary.lanes.begin(), summary.lanes.end(), [](const ChatLane& a, const ChatLane& b) { return a.sessionID < b.sessionID; });
        summaries.push_back(std::move(summary));
    }
    std::stable_sort(summaries.begin(), summaries.end(),
        [](const ChatSummary& a, const ChatSummary& b) { return a.updatedAt > b.updatedAt; });
    return summaries;
}

ChatFeed ChatLibrary::read(const ChatSummary& summary, std::map<std::string, ChatLaneCursor> cursors, std::int64_t wait,
    std::stop_token stop) const
{
    const auto deviceID = m_account->deviceID();
    std::vector<const ChatLane*> others;
    for (const auto& lane : summary.lanes)
        if (!deviceID || lane.deviceID != *deviceID)
            others.push_back(&lane);
    // When exactly one lane belongs to another device, it is read last and is the only read
    // allowed to wait; with no device id every lane counts as another's.
    const ChatLane* peer = others.size() == 1 ? others.front() : nullptr;
    std::vector<const ChatLane*> order;
    for (const auto& lane : summary.lanes)
        if (&lane != peer)
            order.push_back(&lane);
    if (peer)
        order.push_back(peer);

    const ChainReader reader(m_account, m_api, RecordDirection::chat);
    ChatFeed feed;
    std::vector<ChatEntry> entries;
    for (const ChatLane* lane : order) {
        const ChatLaneCursor cursor = cursors.count(lane->sessionID) ? cursors[lane->sessionID] : ChatLaneCursor {};
        const auto chain = reader.read<ChatLaneMeta>(lane->sessionID, cursor.reader, lane == peer ? wait : 0,
            [&](const RosterDevice& device) { return device.id == lane->deviceID; }, stop);
        if (chain.meta.chatID != summary.id)
            throw SyncAccountError::integrity("faixa de outra conversa");
        // Payloads of an entry left unfinished by the previous call go in front, so pieces split
        // across calls still join.
        std::vector<std::string> payloads = cursor.partial;
        payloads.insert(payloads.end(), chain.payloads.begin(), chain.payloads.end());
        Joined joined = join(payloads);
        cursors[lane->sessionID] = ChatLaneCursor { chain.cursor, joined.partial };
        if (!chain.complete || !joined.partial.empty())
            feed.complete = false;
        feed.unreadable += chain.unreadable;
        entries.insert(entries.end(), joined.entries.begin(), joined.entries.end());
    }
    // Keeps the first copy of each entry id in lane order, so a copy from the peer lane loses to
    // one from an earlier lane.
    std::set<std::string> seen;
    for (auto& entry : entries)
        if (seen.insert(entry.id).second)
            feed.entries.push_back(std::move(entry));
    std::stable_sort(feed.entries.begin(), feed.entries.end(), [](const ChatEntry& a, const ChatEntry& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    feed.cursors = std::move(cursors);
    return feed;
}

// Walks the payloads in order: index 0 opens an entry, discarding any unfinished one, and each
// later piece must carry the same id, the next index and an index below its count. Pieces (e,0,3),
// (e,1,3), (e,2,3) close e after the third, when collected reaches 3. partial keeps the raw
// payloads of the open entry so read() can resend them next time.
ChatLibrary::Joined ChatLibrary::join(const std::vector<std::string>& payloads)
{
    const auto unreadable = [] { return SyncAccountError::integrity("conteúdo ilegível"); };
    const auto outOfOrder = [] { return SyncAccountError::integrity("fala da conversa fora de ordem"); };
    Joined joined;
    std::optional<std::string> open;
    std::string pieces;
    std::int64_t collected = 0;
    for (const auto& payload : payloads) {
        ChatLaneEvent event;
        try {
            event = ChatLaneEvent::fromJSON(JSONValue::parse(payload));
        } catch (...) {
            throw unreadable();
        }
        if (event.index == 0) {
            open = event.entryID;
            pieces.clear();
            joined.partial.clear();
            collected = 0;
        } else if (!open) {
            throw outOfOrder();
        }
        if (event.entryID != *open || event.index != collected || event.index >= event.count)
            throw outOfOrder();
        pieces += event.data;
        joined.partial.push_back(payload);
        ++collected;
        if (collected == event.count) {
            ChatEntry entry;
            try {
                entry = ChatEntry::fromJSON(JSONValue::parse(pieces));
            } catch (...) {
                throw unreadable();
            }
            // The entry takes its id from its events, replacing whatever id its JSON held.
            entry.id = event.entryID;
            joined.entries.push_back(std::move(entry));
            open.reset();
            pieces.clear();
            joined.partial.clear();
            collected = 0;
        }
    }
    return joined;
}

} // namespace zephra
