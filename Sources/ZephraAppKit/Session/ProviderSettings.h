#pragma once

#include "zephra-code/CLIArguments.h"

#include <optional>
#include <string>

namespace zephra {

// The model back end the user chose for code sessions.
struct ProviderSettings {
    CLIProvider provider = CLIProvider::zephra;
    std::string model;
    std::optional<std::string> baseURL;
    bool operator==(const ProviderSettings&) const = default;
};

} // namespace zephra
