/*
 * Builds the app's information entries from values fixed at build time and one environment
 * override.
 */
#include "ZephraAppKit/App/AppBundle.h"

#include "ZephraCodeKit/Settings/AppLocations.h"

#include <cstdlib>
#include <string>

#ifndef ZEPHRA_VIGIL_INGEST_URL
#define ZEPHRA_VIGIL_INGEST_URL ""
#endif

namespace zephra::AppBundle {

JSONObject info()
{
    // The same identifier the app's locations are resolved with.
    const char* bundleID = std::getenv("ZEPHRA_BUNDLE_ID");
    // A set but empty ZEPHRA_BUNDLE_ID counts as unset and falls back to the built-in identifier.
    JSONObject entries {
        { "CFBundleExecutable", std::string(executable) },
        { "CFBundleIdentifier", bundleID && *bundleID ? std::string(bundleID) : std::string(AppLocations::appBundleID) },
        { "CFBundleShortVersionString", std::string(version) },
        { "CFBundleVersion", std::string(version) },
    };
    // The macro defaults to an empty string, so without it the report address key is left out
    // entirely.
    std::string ingest = ZEPHRA_VIGIL_INGEST_URL;
    if (!ingest.empty())
        entries.set("ZephraVigilIngestURL", ingest);
    return entries;
}

} // namespace zephra::AppBundle
