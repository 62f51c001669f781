#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zephra {

// The per-sender replay guard of accepted phone commands: the highest
// accepted counter of each sending device.
struct CommandOrder {
    static constexpr double maxAge = 600;
    static constexpr double maxSkew = 60;

    // `refused`: the sender is not a current member of the roster, or the key
    // version the command names is not one this device holds.
    enum class Verdict { accepted, replayed, tooOld, refused };

    std::map<std::string, std::uint64_t> last;

    Verdict accept(const std::string& sender, std::uint64_t counter, Date madeAt, Date now);

    std::string storedForm() const;
    // Throws SyncCryptoError::malformed("command order").
    static CommandOrder fromStoredForm(std::string_view stored);

    bool operator==(const CommandOrder&) const = default;
};

} // namespace zephra
