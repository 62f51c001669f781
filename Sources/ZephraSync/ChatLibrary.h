#pragma once

#include "ZephraSync/ChainReader.h"
#include "ZephraSync/ChatLaneFormat.h"
#include "ZephraSync/ChatLaneMarks.h"

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

struct ChatLaneCursor {
    ReaderCursor reader;
    std::vector<std::string> partial;
    bool operator==(const ChatLaneCursor&) const = default;
};

struct ChatLane {
    std::string sessionID;
    std::string deviceID;
    std::string deviceName;
    bool operator==(const ChatLane&) const = default;
};

struct ChatSummary {
    std::string id;
    std::string title;
    Date updatedAt;
    std::vector<ChatLane> lanes;
    bool operator==(const ChatSummary&) const = default;
};

struct ChatFeed {
    std::vector<ChatEntry> entries;
    std::map<std::string, ChatLaneCursor> cursors;
    bool complete = true;
    std::size_t unreadable = 0;
};

// The reading side of chat lanes: lists the account's chats from every
// device's lanes and reads one chat into an ordered list of entries.
class ChatLibrary {
public:
    ChatLibrary(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, std::shared_ptr<ChatLaneMarks> marks = nullptr);

    // Not deleted chats, newest first.
    std::vector<ChatSummary> chats(std::stop_token stop = {}) const;
    ChatFeed read(const ChatSummary& summary, std::map<std::string, ChatLaneCursor> cursors, std::int64_t wait,
        std::stop_token stop = {}) const;

    struct Joined {
        std::vector<ChatEntry> entries;
        std::vector<std::string> partial;
    };
    // Joins one lane's event payloads, in chain order, back into entries.
    static Joined join(const std::vector<std::string>& payloads);

private:
    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    std::shared_ptr<ChatLaneMarks> m_marks;
};

} // namespace zephra
