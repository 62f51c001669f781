/*
 * Fetches this device's pending command rows and opens each under the account's keys, verifying
 * the sender's signature. If any row fails to open, it refreshes the account once and retries the
 * failed ones. Opened rows are decoded, filtered by queue age, sorted by counter and handed to the
 * account for verdicts. Rows that stay unopened are kept for later, or given up after 600 s from
 * first sight. Every row dealt with is consumed last. All lasting state (first-seen times, kept
 * keys, counter marks) lives in SyncAccount.
 */
#include "ZephraSync/CommandReceiver.h"

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCryptoError.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>
#include <set>

namespace zephra {

CommandReceiver::CommandReceiver(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, Clock clock)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_clock(std::move(clock))
{
}

std::string CommandReceiver::unverifiedKey(const SyncCommandRow& row)
{
    // Session "s1", sender "d2" and cmdNo 7 give "s1|d2|7".
    return row.sessionID + "|" + row.fromDeviceID + "|" + std::to_string(row.cmdNo);
}

std::optional<OpenedRecord> CommandReceiver::open(const SyncCommandRow& row) const
{
    // Without a signing key for the sender, no key version is tried.
    const auto signingKey = m_account->signingKey(row.fromDeviceID);
    if (!signingKey)
        return std::nullopt;
    // Each key the account holds for the row's version is tried in turn. A crypto failure moves on
    // to the next key, and the first success is returned.
    for (const auto& key : m_account->keys(row.keyVersion)) {
        try {
            const RecordContext context(RecordKind::command, key.accountID(), row.sessionID, RecordDirection::toMac,
                row.cmdNo, key);
            // The signer lookup answers only for the row's own sender, so a record signed by any
            // other device fails to open.
            return RecordSealer::open(row.ct, key, context, [&](const std::string& signer) -> std::optional<P256PublicKey> {
                return signer == row.fromDeviceID ? signingKey : std::nullopt;
            });
        } catch (const SyncCryptoError&) {
        }
    }
    return std::nullopt;
}

std::vector<ReceivedCommand> CommandReceiver::receive(std::optional<Date> now, std::int64_t wait, std::stop_token stop) const
{
    const auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    const auto rows = m_api->pendingCommands(*deviceID, wait, stop);
    // `judged` is read after the long poll returns, so the wait itself does not age the rows.
    const Date judged = now.value_or(m_clock());

    std::vector<std::optional<OpenedRecord>> opened;
    opened.reserve(rows.size());
    for (const auto& row : rows)
        opened.push_back(open(row));
    const bool anyClosed = std::any_of(opened.begin(), opened.end(), [](const auto& record) { return !record; });
    // There is one refresh at most, and only when a row stayed closed and the account reports the
    // refresh succeeded.
    if (anyClosed && m_account->refreshForCommands(judged, stop)) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!opened[i])
                opened[i] = open(rows[i]);
        }
    }

    std::vector<ConsumedCommand> consume;
    std::set<std::string> keep;
    struct Candidate {
        ReceivedCommand received;
        std::uint32_t keyVersion;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SyncCommandRow& row = rows[i];
        if (!opened[i]) {
            const std::string key = unverifiedKey(row);
            // The account keeps the first time this key was seen. Once more than 600 s have passed
            // since then, the row is consumed unopened; otherwise it is kept.
            const Date firstSeen = m_account->unverifiedCommandSeen(key, judged);
            if (judged.secondsSince(firstSeen) > unverifiedGiveUp)
                consume.push_back({ row.sessionID, row.fromDeviceID, row.cmdNo });
            else
                keep.insert(key);
            continue;
        }
        // An opened row is consumed whether or not it is decoded, kept for age or accepted below.
        consume.push_back({ row.sessionID, row.fromDeviceID, row.cmdNo });
        try {
            SyncCommand command = SyncJSON::decode<SyncCommand>(opened[i]->payload);
            // Only commands that carry queuedAt are checked against the queue limit.
            if (command.queuedAt && judged.secondsSince(*command.queuedAt) > SyncCommand::maxQueueAge)
                continue;
            candidates.push_back({ { row.sessionID, row.fromDeviceID, std::move(command) }, row.keyVersion });
        } catch (const std::exception&) {
            // An undecodable command is consumed and dropped.
        }
    }
    // A stable sort orders by counter ascending, keeping arrival order among equal counters.
    // Counters 9 and 4 arriving in that order are offered as 4, 9.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.received.command.counter < b.received.command.counter; });

    std::vector<IncomingCommand> incoming;
    for (const auto& candidate : candidates) {
        incoming.push_back({ candidate.received.senderID, candidate.received.command.counter,
            candidate.received.command.madeAt, candidate.keyVersion });
    }
    // There is one verdict per entry of `incoming`, in the same order as `candidates`.
    const auto verdicts = m_account->acceptCommands(incoming, judged);
    std::vector<ReceivedCommand> accepted;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (verdicts[i] == CommandOrder::Verdict::accepted)
            accepted.push_back(std::move(candidates[i].received));
    }
    m_account->keepUnverifiedCommands(keep);
    if (!consume.empty()) {
        try {
            // This is posted after the verdicts, so a failure here loses no accepted command.
            m_api->consumeCommands(*deviceID, consume, stop);
        } catch (const std::exception&) {
            // Left pending: fetched again, then turned away as replayed.
        }
    }
    return accepted;
}

} // namespace zephra
