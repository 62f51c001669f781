/*
 * Declares the records that make up one event of a mirrored session and how each nests in the
 * next. A SyncEventPayload carries a list of SyncItem upserts plus an optional SyncSessionState
 * and ChainBase. An item may hold a SyncChange made of SyncDiffLine entries. The state may hold a
 * pending SyncApproval, a SyncQuestion and a SyncTodo list. Each enum has a `toText` and
 * `…FromText` pair whose optional result leaves room for text that names no case. Each defaulted
 * `==` compares every member, so an optional that is absent never equals one that is present with
 * a default value.
 */
#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records of one event of a mirrored session, shared with the phone app:
// every key, raw text and presence rule is part of the wire format. Each
// record has `json()` and a strict `fromJSON` (throws JSONError), and is
// encoded with SyncJSON::encode.
namespace zephra {

// One line of a diff, tagged by `kind`, which defaults to context.
struct SyncDiffLine {
    enum class Kind { context, removed, added };
    static std::string_view toText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    Kind kind = Kind::context;
    std::string text;

    // Compares kind and text only, so two lines with the same text but different kinds differ.
    bool operator==(const SyncDiffLine&) const = default;
    JSONValue json() const;
    static SyncDiffLine fromJSON(const JSONValue& value);
};

// A file change shown in the mirror. `added` and `removed` always hold a number, defaulting to 0.
struct SyncChange {
    enum class Kind { edit, write };
    static std::string_view toText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    Kind kind = Kind::edit;
    std::string path;
    std::vector<SyncDiffLine> lines;
    std::int64_t added = 0;
    std::int64_t removed = 0;
    // Optional, unlike `added` and `removed`, so an absent count stays distinguishable from a
    // count of zero, both in `==` and in what `json()` can choose to write.
    std::optional<std::int64_t> lineCount;
    bool truncated = false;

    bool operator==(const SyncChange&) const = default;
    JSONValue json() const;
    static SyncChange fromJSON(const JSONValue& value);
};

// One entry of the session's transcript, keyed by `id`. The tool fields, flags, `seconds` and
// `change` are all optional, so each can be absent independently of `kind`.
struct SyncItem {
    enum class Kind { user, assistant, thinking, tool, notice };
    enum class ToolStatus { running, succeeded, failed };
    static std::string_view toText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);
    static std::string_view toText(ToolStatus status);
    static std::optional<ToolStatus> toolStatusFromText(std::string_view text);

    std::string id;
    Kind kind = Kind::user;
    std::string text;
    std::optional<std::string> toolName;
    std::optional<ToolStatus> toolStatus;
    std::optional<std::string> toolOutput;
    std::optional<bool> isStreaming;
    std::optional<bool> isError;
    std::optional<std::int64_t> seconds;
    std::optional<SyncChange> change;

    // Sets only id, kind and text. Every optional member is left absent, so the result equals a
    // default-built item with those three fields assigned.
    static SyncItem make(std::string id, Kind kind, std::string text)
    {
        SyncItem item;
        item.id = std::move(id);
        item.kind = kind;
        item.text = std::move(text);
        return item;
    }

    bool operator==(const SyncItem&) const = default;
    JSONValue json() const;
    static SyncItem fromJSON(const JSONValue& value);
};

struct SyncApproval {
    std::string requestID;
    std::string tool;
    std::string summary;
    // Optional, so an approval with an empty reason is not equal to one with no reason.
    std::optional<std::string> reason;

    bool operator==(const SyncApproval&) const = default;
    JSONValue json() const;
    static SyncApproval fromJSON(const JSONValue& value);
};

struct SyncQuestion {
    // Option and Item declare no `json` or `fromJSON` of their own, unlike the outer records.
    struct Option {
        std::string label;
        std::optional<std::string> description;
        bool operator==(const Option&) const = default;
    };
    struct Item {
        std::string question;
        std::optional<std::string> header;
        std::vector<Option> options;
        // Defaults to false, so an item built without setting it allows a single choice.
        bool multiSelect = false;
        bool operator==(const Item&) const = default;
    };

    std::string questionID;
    // An empty `items` list is still a valid value here; nothing in the type requires at least one
    // item.
    std::vector<Item> items;

    bool operator==(const SyncQuestion&) const = default;
    JSONValue json() const;
    static SyncQuestion fromJSON(const JSONValue& value);
};

struct SyncTodo {
    enum class Status { pending, inProgress, completed };
    static std::string_view toText(Status status);
    static std::optional<Status> statusFromText(std::string_view text);

    std::string text;
    // Defaults to pending.
    Status status = Status::pending;

    bool operator==(const SyncTodo&) const = default;
    JSONValue json() const;
    static SyncTodo fromJSON(const JSONValue& value);
};

struct SyncSessionState {
    bool running = false;
    std::optional<std::string> turnID;
    std::optional<SyncApproval> approval;
    std::optional<SyncQuestion> question;
    // An absent list and a present empty list are different values for `==`.
    std::optional<std::vector<SyncTodo>> todos;

    bool operator==(const SyncSessionState&) const = default;
    JSONValue json() const;
    static SyncSessionState fromJSON(const JSONValue& value);
};

// A chain position: the last seq before a snapshot's event and the head there.
struct ChainBase {
    // Zero by default, with an empty `head`.
    std::uint64_t seq = 0;
    std::string head;

    bool operator==(const ChainBase&) const = default;
    JSONValue json() const;
    static ChainBase fromJSON(const JSONValue& value);
};

// The plaintext of one event in a session's chain.
struct SyncEventPayload {
    // Holds items to insert or replace. An empty vector is a valid payload that carries only state
    // or chain fields.
    std::vector<SyncItem> upserts;
    std::optional<SyncSessionState> state;
    // `std::optional<bool>`, so absent, false and true are three distinct values under `==`.
    std::optional<bool> snapshot;
    std::optional<ChainBase> chainBase;

    bool operator==(const SyncEventPayload&) const = default;
    JSONValue json() const;
    static SyncEventPayload fromJSON(const JSONValue& value);
};

} // namespace zephra
