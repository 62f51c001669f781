#pragma once

#include "ZephraCodeKit/Settings/SettingsLayer.h"

#include <string>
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

} // namespace zephra
