#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <string_view>

namespace zephra {

// The desktop app's own information, fixed when it is built: its name,
// identifier and version, and the address its crash and hang reports go to
// ("ZephraVigilIngestURL", empty unless the build names one with the CMake
// cache variable ZEPHRA_VIGIL_INGEST_URL). The reporter and the updater read
// their entries from here.
namespace AppBundle {

inline constexpr std::string_view executable = "zephra-one";
inline constexpr std::string_view version = "0.1.0";

JSONObject info();

} // namespace AppBundle

} // namespace zephra
