#pragma once

#include "ZephraModelKit/Support/URL.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The newest release the update feed offers: a JSON object
//   {"version": "1.4.0", "url": "https://…/zephra-one-1.4.0.tar.gz",
//    "length": 12345678, "signature": "<base64 Ed25519 of the archive>"}
// Anything else (another scheme for the archive, a missing or malformed
// field) is no release.
struct UpdateFeed {
    static constexpr std::size_t maxFeedBytes = 64 * 1024;
    static constexpr std::uint64_t maxArchiveBytes = 1024ull * 1024 * 1024;

    std::string version;
    URL archive;
    std::uint64_t length = 0;
    std::string signature; // raw bytes, 64 of them

    static std::optional<UpdateFeed> parse(std::string_view json);
    // Dotted numeric versions ("1.10.2" > "1.9"); texts that are not such
    // versions are never newer.
    static bool isNewer(std::string_view candidate, std::string_view current);
};

} // namespace zephra
