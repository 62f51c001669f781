#pragma once

#include "ZephraSync/ChatLaneFormat.h"
#include "ZephraSync/ChatLaneMarks.h"
#include "ZephraSync/SessionPublisher.h"

#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

// This device's writer of one chat's lane: finds or creates the lane, checks
// that the service neither hid its end nor went back behind what this device
// wrote, and publishes entries in batches of at most 20 events with a fresh
// meta. One operation at a time per writer.
class ChatLaneWriter {
public:
    static constexpr std::size_t maxEventsPerPublication = 20;

    ChatLaneWriter(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, std::string chatID,
        std::shared_ptr<ChatLaneMarks> marks = nullptr, Clock clock = defaultClock());

    const std::string& chatID() const { return m_chatID; }
    void append(const std::vector<ChatEntry>& entries, const std::string& title, std::stop_token stop = {});
    void rename(const std::string& title, std::stop_token stop = {});
    void remove(std::stop_token stop = {}); // "delete" is a C++ keyword

private:
    std::shared_ptr<SessionPublisher> lane(std::stop_token stop);
    void publishing(const std::shared_ptr<SessionPublisher>& publisher, const std::vector<std::string>& events,
        const std::vector<std::string>& ids, std::stop_token stop);
    void publishMetaOnly(std::optional<Date> deletedAt, std::stop_token stop);
    ChatLaneMeta meta(Date now, std::optional<Date> deletedAt) const;

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    const std::string m_chatID;
    std::shared_ptr<ChatLaneMarks> m_marks;
    Clock m_clock;
    std::mutex m_lock; // one operation at a time
    std::shared_ptr<SessionPublisher> m_publisher;
    std::string m_title;
    std::set<std::string> m_published;
};

} // namespace zephra
