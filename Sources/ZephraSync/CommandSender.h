#pragma once

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncCommand.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

class PreferencesStore;
class SyncAccount;

// Gives a sending device's command counters: each above every earlier one.
class CommandCounterStore {
public:
    virtual ~CommandCounterStore() = default;
    virtual std::uint64_t next() = 0;
};

// Counters that follow the wall clock in milliseconds and keep counting up
// from the stored value while the clock stands still or has gone back.
class DefaultsCommandCounter final : public CommandCounterStore {
public:
    DefaultsCommandCounter(std::shared_ptr<PreferencesStore> defaults, std::string key, Clock clock = defaultClock());
    std::uint64_t next() override;

private:
    std::mutex m_lock;
    std::shared_ptr<PreferencesStore> m_defaults;
    std::string m_key;
    Clock m_clock;
};

// A sealed command ready to post, and to post again.
struct PreparedCommand {
    std::string sessionID;
    std::uint64_t cmdNo = 0;
    std::uint32_t keyVersion = 0;
    std::string ct;
    Date madeAt;

    bool operator==(const PreparedCommand&) const = default;
    bool isReusable(Date now) const;
};

// The phone's side of commands: numbers, seals and posts them for one
// session of a desktop.
class CommandSender {
public:
    CommandSender(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api,
        std::shared_ptr<CommandCounterStore> counter, Clock clock = defaultClock());

    PreparedCommand prepare(const CommandAction& action, const std::string& sessionID,
        std::optional<Date> queuedAt = std::nullopt) const;
    // Done also when the service already holds this very command; every other
    // refusal, another conflict included, is thrown.
    void send(const PreparedCommand& command, std::stop_token stop = {}) const;
    void send(const CommandAction& action, const std::string& sessionID, std::optional<Date> queuedAt = std::nullopt,
        std::stop_token stop = {}) const;

    // The service's code for a command number it already holds.
    static constexpr const char* alreadyStored = "command_exists";

private:
    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    std::shared_ptr<CommandCounterStore> m_counter;
    Clock m_clock;
};

} // namespace zephra
