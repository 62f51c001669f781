#pragma once

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncCommand.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

// One phone command that was opened, verified and accepted.
struct ReceivedCommand {
    std::string sessionID;
    std::string senderID;
    SyncCommand command;
    bool operator==(const ReceivedCommand&) const = default;
};

// Brings the paired phone's commands to this desktop: long-polls the pending
// rows, opens each under the account's keys with its sender's signature,
// drops what is undecodable, queued too long, replayed, stale or from a
// device outside the roster, gives up on what stays unverifiable for more
// than 600 s, and consumes what it dealt with. All lasting state is the
// account's.
class CommandReceiver {
public:
    static constexpr double unverifiedGiveUp = 600;

    CommandReceiver(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, Clock clock = defaultClock());

    // Accepted commands, lowest counter first. `now` absent: the clock, read
    // once the rows have arrived.
    std::vector<ReceivedCommand> receive(std::optional<Date> now, std::int64_t wait, std::stop_token stop = {}) const;

    // "session|sender|cmdNo", the key of an unverifiable command.
    static std::string unverifiedKey(const SyncCommandRow& row);

private:
    std::optional<OpenedRecord> open(const SyncCommandRow& row) const;

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    Clock m_clock;
};

} // namespace zephra
