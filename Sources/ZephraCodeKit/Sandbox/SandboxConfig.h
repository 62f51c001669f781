#pragma once

#include "ZephraCodeKit/Settings/SettingsLayer.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra {

// The sandbox settings of a session, merged from every settings layer.
struct SandboxConfig {
    bool enabled = true;
    bool allowNetwork = true;
    std::vector<std::string> allowWrite; // absolute or "~/…" folders
    std::vector<std::string> denyRead;
    std::vector<std::string> denyWrite;

    bool operator==(const SandboxConfig&) const = default;

    // Merges the "sandbox" section of each layer, weakest scope first. A
    // project or local layer can only tighten: turn the network off and add
    // to the deny lists. Problems become English notes; never fails.
    static SandboxConfig resolve(const std::vector<SettingsLayer>& layers, std::vector<std::string>& notes);
};

// One sandbox object as written ("sandbox.json", or the "sandbox" section of a
// settings layer), read in one place. A field of the wrong type is left absent
// and listed in `problems`, so the store can refuse the file while settings
// note it and go on.
struct SandboxSection {
    enum class Key { enabled, network, allowWrite, denyRead, denyWrite };
    enum class Problem {
        wrongType,
        nonStringEntries, // a list holding other values; its strings are still read
    };

    std::optional<bool> enabled;
    std::optional<bool> allowNetwork; // "allow" or "deny"
    std::optional<std::vector<std::string>> allowWrite;
    std::optional<std::vector<std::string>> denyRead;
    std::optional<std::vector<std::string>> denyWrite;
    std::vector<std::pair<Key, Problem>> problems; // in the order of `Key`

    static SandboxSection decode(const JSONObject& object);
};

// The key as it is written in the file.
std::string_view toText(SandboxSection::Key key);

} // namespace zephra
