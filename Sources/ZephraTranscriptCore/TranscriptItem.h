#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraTranscriptCore/FileChange.h"
#include "ZephraTranscriptCore/MediaJobs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// A stretch of model thinking.
struct ThinkingItem {
    UUID id;
    std::string text;
    Date startedAt;
    std::optional<Date> endedAt {}; // none while the model is still thinking

    // The thought's length in whole seconds (halves away from zero), at least
    // 1; an open thought is measured up to `now`.
    std::int64_t seconds(Date now) const;

    bool operator==(const ThinkingItem&) const = default;
};

// One tool call with what it did.
struct ToolCallItem {
    enum class Status { running, succeeded, failed };

    std::string id; // the tool-use id the model gave the call
    std::string name;
    std::string summary;
    Status status = Status::running;
    std::optional<std::string> output {};
    std::optional<FileChange> change {};
    Date startedAt = Date::now();
    std::optional<std::string> shellID {}; // the background shell started or addressed
    std::optional<std::string> command {};

    // The shell a "BashOutput" ("bash_id") or "KillShell" ("shell_id") call addresses.
    static std::optional<std::string> addressedShellID(std::string_view name, const JSONValue& input);
    // The shell a "Bash" call started, from its result text.
    static std::optional<std::string> startedShellID(std::string_view resultText);

    bool operator==(const ToolCallItem&) const = default;
};

// The media-generation jobs a call started.
struct MediaCardItem {
    std::string id; // the generating call's tool-use id + ":media"
    std::string tool;
    std::vector<MediaJob> jobs;
    bool stalled = false; // a stalled card is finished whatever its jobs say

    static MediaCardItem make(std::string_view toolUseID, std::string tool, std::vector<MediaJob> jobs, bool stalled);

    bool isPending() const;
    bool operator==(const MediaCardItem&) const = default;
};

enum class NoticeKind { info, error };

// One row of a code session's conversation.
struct TranscriptItem {
    struct User {
        UUID id;
        std::string text;
        bool operator==(const User&) const = default;
    };
    struct Assistant {
        UUID id;
        std::string text;
        bool isStreaming = false;
        bool operator==(const Assistant&) const = default;
    };
    struct Notice {
        UUID id;
        std::string text;
        NoticeKind kind = NoticeKind::info;
        bool operator==(const Notice&) const = default;
    };

    // In case order: user, assistant, thinking, toolCall, notice, media.
    std::variant<User, Assistant, ThinkingItem, ToolCallItem, Notice, MediaCardItem> value;

    const ToolCallItem* toolCall() const { return std::get_if<ToolCallItem>(&value); }
    const ThinkingItem* thinking() const { return std::get_if<ThinkingItem>(&value); }

    // Upper-case UUID text, the tool-use id of a call, the card id of a card.
    std::string id() const;
    // The row's spoken text; a finished thought is measured at the current time.
    std::string accessibilityLabel() const;
    std::string accessibilityLabel(Date now) const;

    bool operator==(const TranscriptItem&) const = default;
};

} // namespace zephra
