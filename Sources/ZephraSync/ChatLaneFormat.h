#pragma once

#include "ZephraSync/ChatEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The signed meta of one device's lane of a chat; carries the writer's chain
// position.
struct ChatLaneMeta {
    std::string chatID;
    std::string title;
    Date updatedAt;
    std::optional<Date> deletedAt;
    std::uint64_t lastSeq = 0;
    std::string head = std::string(32, '\0');

    bool operator==(const ChatLaneMeta&) const = default;
    JSONValue json() const;
    // Throws JSONError.
    static ChatLaneMeta fromJSON(const JSONValue& value);
};

// One piece of one entry: a run of bytes of the entry's sync JSON.
struct ChatLaneEvent {
    std::string entryID;
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::string data;

    bool operator==(const ChatLaneEvent&) const = default;
    JSONValue json() const;
    // Throws JSONError.
    static ChatLaneEvent fromJSON(const JSONValue& value);
};

namespace ChatLaneFormat {

constexpr std::size_t pieceSize = 30000;
constexpr std::size_t entryLimit = 598976;
constexpr std::size_t thinkingCap = 2000;
constexpr std::size_t leastCut = 1000;
inline constexpr std::string_view cutMarker = "\n\n[…cortado na sincronização]";

// "chat-" + chat id + "-" + device id.
std::string laneName(std::string_view chatID, std::string_view deviceID);

// The sync JSON of each event that carries `entry`, in piece order. An entry
// too large to sync is shortened first (history dropped, thinking capped,
// text cut with a marker); throws SyncAccountError::integrity("fala grande
// demais para sincronizar") when even that does not fit.
std::vector<std::string> events(const ChatEntry& entry);

} // namespace ChatLaneFormat

} // namespace zephra
