/*
 * Lists and reads a desktop's mirrored sessions for this device through ChainReader, accepting
 * only metas and events whose author is a mac. all opens each session row's meta, drops rows that
 * fail, and sorts newest update first; list splits the result into ordinary and control sessions.
 * catchUp reads one session's events from a cursor, passing snapshotBase to ChainReader, and
 * decodes every opened record into a SyncEventPayload.
 */
#include "ZephraSync/SessionReader.h"

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>

namespace zephra {

namespace {

// Author filter handed to ChainReader: only mac devices may author the records read here.
bool isMac(const RosterDevice& device)
{
    return device.platform == RosterDevice::Platform::mac;
}

} // namespace

SessionReader::SessionReader(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api)
    : m_account(std::move(account))
    , m_api(std::move(api))
{
}

std::vector<SyncSessionSummary> SessionReader::all(std::stop_token stop) const
{
    const auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    const auto rows = m_api->sessions(*deviceID, stop);
    const ChainReader reader(m_account, m_api, RecordDirection::fromMac);
    std::vector<SyncSessionSummary> summaries;
    for (const auto& row : rows) {
        try {
            auto authored = reader.authoredMeta<SyncSessionMeta>(row, isMac);
            // A control session whose meta came back with a keyLimit is skipped.
            if (authored.keyLimit && authored.meta.control.value_or(false))
                continue;
            summaries.push_back({ row.id, row.deviceID, authored.author.name, std::move(authored.meta) });
        } catch (const std::exception&) {
            // A row that does not open or is not a desktop's is left out.
        }
    }
    // Newest updatedAt first; stable_sort keeps the service's row order for equal times.
    std::stable_sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) {
        return a.meta.updatedAt.secondsSince(b.meta.updatedAt) > 0;
    });
    return summaries;
}

SessionReader::Listing SessionReader::list(std::stop_token stop) const
{
    Listing listing;
    for (auto& summary : all(stop))
        (summary.meta.control.value_or(false) ? listing.controls : listing.sessions).push_back(std::move(summary));
    return listing;
}

// Each call fetches and opens every session again; a caller needing both lists can use list once.
std::vector<SyncSessionSummary> SessionReader::sessions(std::stop_token stop) const
{
    return list(stop).sessions;
}

std::vector<SyncSessionSummary> SessionReader::controlSessions(std::stop_token stop) const
{
    return list(stop).controls;
}

std::optional<EventChain> SessionReader::snapshotBase(const std::string& plaintext)
{
    try {
        const auto payload = SyncJSON::decode<SyncEventPayload>(plaintext);
        // Anything other than a snapshot with a chain base whose head is exactly 32 bytes,
        // including text that does not decode, gives nothing instead of an error.
        if (!payload.snapshot.value_or(false) || !payload.chainBase || payload.chainBase->head.size() != 32)
            return std::nullopt;
        return EventChain { payload.chainBase->seq, payload.chainBase->head };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SessionFeed SessionReader::catchUp(const std::string& sessionID, const ReaderCursor& from, std::int64_t wait,
    std::stop_token stop) const
{
    const ChainReader reader(m_account, m_api, RecordDirection::fromMac);
    auto chain = reader.read<SyncSessionMeta>(sessionID, from, wait, snapshotBase, isMac, stop);
    // unreadable counts records ChainReader could not open; they do not stop the feed, whereas an
    // opened record that fails to decode below does.
    SessionFeed feed { {}, chain.cursor, chain.complete, static_cast<std::int64_t>(chain.unreadable) };
    for (const auto& plaintext : chain.payloads) {
        try {
            // A record that opened and verified but does not decode as a payload ends the whole
            // catch-up with an integrity error.
            feed.payloads.push_back(SyncJSON::decode<SyncEventPayload>(plaintext));
        } catch (const std::exception&) {
            throw SyncAccountError::integrity("conteúdo ilegível");
        }
    }
    return feed;
}

} // namespace zephra
