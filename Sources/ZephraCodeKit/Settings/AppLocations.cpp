#include "ZephraCodeKit/Settings/AppLocations.h"

#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/HomeFolder.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace zephra {

AppLocations::IsolationRefused AppLocations::IsolationRefused::missingFolder(std::optional<std::string> argument)
{
    return { Kind::missingFolder, std::move(argument) };
}

AppLocations::IsolationRefused AppLocations::IsolationRefused::sharedBundleID(std::optional<std::string> bundleID)
{
    return { Kind::sharedBundleID, std::move(bundleID) };
}

AppLocations::IsolationRefused AppLocations::IsolationRefused::releaseBuild() { return { Kind::releaseBuild, {} }; }

std::string AppLocations::IsolationRefused::description() const
{
    switch (kind) {
    case Kind::missingFolder:
        return "-ZephraIsolatedSupport precisa de uma pasta absoluta (veio " + (payload ? "\"" + *payload + "\"" : "nada")
            + ")";
    case Kind::sharedBundleID:
        return "-ZephraIsolatedSupport precisa de um app com identificador próprio (este é " + payload.value_or("nenhum")
            + "); monte a cópia com ZEPHRA_BUNDLE_ID=<id> scripts/make-app.sh debug";
    case Kind::releaseBuild:
        return "-ZephraIsolatedSupport só vale em build de depuração";
    }
    return {};
}

std::variant<AppLocations, AppLocations::IsolationRefused> AppLocations::resolve(
    const std::vector<std::string>& arguments, const std::filesystem::path& applicationSupport,
    const std::optional<std::string>& bundleID, bool debugBuild)
{
    auto flag = std::find(arguments.begin(), arguments.end(), isolatedSupportArgument);
    if (flag == arguments.end()) {
        return AppLocations { applicationSupport / supportFolderName, std::string(appBundleID),
            std::string(syncService), false };
    }
    if (!debugBuild)
        return IsolationRefused::releaseBuild();
    if (!bundleID || text::lowercased(*bundleID) == text::lowercased(appBundleID))
        return IsolationRefused::sharedBundleID(bundleID);
    auto folder = std::next(flag);
    if (folder == arguments.end())
        return IsolationRefused::missingFolder(std::nullopt);
    if (!folder->starts_with("/"))
        return IsolationRefused::missingFolder(*folder);
    std::string path = HostPath::normalized(*folder);
    return AppLocations { std::filesystem::path(path), std::string(appBundleID) + ".isolated:" + path,
        std::string(syncService) + ".isolated:" + path, true };
}

std::filesystem::path AppLocations::applicationSupportDirectory()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return data;
    return currentUserHome().value_or(std::filesystem::path()) / ".local" / "share";
}

namespace {

std::vector<std::string> launchArguments()
{
    std::vector<std::string> arguments;
    try {
        std::string bytes = readFile("/proc/self/cmdline");
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\0', start);
            if (end == std::string::npos)
                end = bytes.size();
            arguments.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
    } catch (const std::exception&) {
    }
    return arguments;
}

AppLocations resolveCurrent()
{
    std::optional<std::string> bundleID = std::string(AppLocations::appBundleID);
    if (const char* value = std::getenv("ZEPHRA_BUNDLE_ID"); value && *value)
        bundleID = value;
#ifdef NDEBUG
    constexpr bool debugBuild = false;
#else
    constexpr bool debugBuild = true;
#endif
    auto resolved = AppLocations::resolve(
        launchArguments(), AppLocations::applicationSupportDirectory(), bundleID, debugBuild);
    if (auto* refused = std::get_if<AppLocations::IsolationRefused>(&resolved)) {
        std::string line = "Tessaly: " + refused->description() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        std::exit(64);
    }
    return std::get<AppLocations>(resolved);
}

} // namespace

const AppLocations& AppLocations::current()
{
    static const AppLocations locations = resolveCurrent();
    return locations;
}

} // namespace zephra
