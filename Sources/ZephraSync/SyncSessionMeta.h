#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// One model the phone may switch a session to.
struct SyncModelChoice {
    std::string id;
    std::string label;

    bool operator==(const SyncModelChoice&) const = default;
    JSONValue json() const;
    static SyncModelChoice fromJSON(const JSONValue& value);
};

// One project folder the phone may start a session in; `path` is compared as
// plain text.
struct SyncProject {
    std::string name;
    std::string path;

    bool operator==(const SyncProject&) const = default;
    JSONValue json() const;
    static SyncProject fromJSON(const JSONValue& value);
};

// The signed record that describes one mirrored session (or, with `control`
// true, the desktop's control channel) and the chain position its author
// vouches for. Shared with the phone app.
struct SyncSessionMeta {
    std::string title;
    std::string project;
    std::string model;
    bool running = false;
    bool needsAttention = false;
    Date updatedAt;
    std::uint64_t lastSeq = 0;
    std::string head = std::string(32, '\0');
    std::optional<std::string> mode;
    std::optional<std::vector<SyncModelChoice>> models;
    std::optional<bool> control;
    std::optional<std::vector<SyncProject>> projects;

    // `updatedAt` is kept to the whole second below it; decoding keeps fractions.
    static SyncSessionMeta make(std::string title, std::string project, std::string model, bool running,
        bool needsAttention, Date updatedAt, std::uint64_t lastSeq, std::string head,
        std::optional<std::string> mode = std::nullopt, std::optional<std::vector<SyncModelChoice>> models = std::nullopt,
        std::optional<bool> control = std::nullopt, std::optional<std::vector<SyncProject>> projects = std::nullopt);

    bool operator==(const SyncSessionMeta&) const = default;
    JSONValue json() const;
    static SyncSessionMeta fromJSON(const JSONValue& value);
};

// A date kept to the whole second at or below it, also before 1970.
Date wholeSecondFloor(Date date);

} // namespace zephra
