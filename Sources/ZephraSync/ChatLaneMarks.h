#pragma once

#include "ZephraSync/SessionCursor.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zephra {

// This device's memory of how far each chat lane was seen, so a service that
// shows a lane behind it is noticed: the writer's own last cursor, and the
// highest accepted meta sequence. Never throws; any thread.
class ChatLaneMarks {
public:
    virtual ~ChatLaneMarks() = default;
    virtual std::optional<SessionCursor> written(const std::string& lane) = 0;
    virtual void setWritten(const SessionCursor& cursor, const std::string& lane) = 0;
    virtual std::uint64_t seenMeta(const std::string& lane) = 0;
    // Never lowers a mark.
    virtual void setSeenMeta(std::uint64_t metaSeq, const std::string& lane) = 0;
};

class MemoryChatLaneMarks final : public ChatLaneMarks {
public:
    std::optional<SessionCursor> written(const std::string& lane) override;
    void setWritten(const SessionCursor& cursor, const std::string& lane) override;
    std::uint64_t seenMeta(const std::string& lane) override;
    void setSeenMeta(std::uint64_t metaSeq, const std::string& lane) override;

private:
    std::mutex m_lock;
    std::map<std::string, SessionCursor> m_written;
    std::map<std::string, std::uint64_t> m_seen;
};

// The marks of one account in a JSON file ("written" and "seen"), read once
// at creation (an unreadable file counts as empty) and rewritten atomically
// after every change. Write failures are ignored: the marks in memory stay
// right, and the next save writes them all.
class FileChatLaneMarks final : public ChatLaneMarks {
public:
    explicit FileChatLaneMarks(std::filesystem::path path);

    std::optional<SessionCursor> written(const std::string& lane) override;
    void setWritten(const SessionCursor& cursor, const std::string& lane) override;
    std::uint64_t seenMeta(const std::string& lane) override;
    void setSeenMeta(std::uint64_t metaSeq, const std::string& lane) override;

private:
    void save();
    std::mutex m_lock;
    std::filesystem::path m_path;
    std::map<std::string, SessionCursor> m_written;
    std::map<std::string, std::uint64_t> m_seen;
};

} // namespace zephra
