#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// Where the application keeps its files and under which Secret Service names
// its secrets. A debug build may run as an isolated copy with its own folder
// and service names, so that it touches none of the normal application's.
struct AppLocations {
    std::filesystem::path supportDirectory;
    std::string keychainService;
    std::string syncKeychainService;
    bool isIsolated = false;

    bool operator==(const AppLocations&) const = default;

    static constexpr std::string_view appBundleID = "app.zephra.mac";
    static constexpr std::string_view syncService = "app.zephra.code.sync";
    static constexpr std::string_view isolatedSupportArgument = "-ZephraIsolatedSupport";
    static constexpr std::string_view supportFolderName = "Zephra Code";

    struct IsolationRefused {
        enum class Kind { missingFolder, sharedBundleID, releaseBuild };
        Kind kind;
        std::optional<std::string> payload; // the folder argument or the bundle identifier

        static IsolationRefused missingFolder(std::optional<std::string> argument);
        static IsolationRefused sharedBundleID(std::optional<std::string> bundleID);
        static IsolationRefused releaseBuild();
        std::string description() const;
        bool operator==(const IsolationRefused&) const = default;
    };

    // The launch arguments start with the program path. Pure.
    static std::variant<AppLocations, IsolationRefused> resolve(const std::vector<std::string>& arguments,
        const std::filesystem::path& applicationSupport, const std::optional<std::string>& bundleID, bool debugBuild);

    // This process's locations, resolved once from its command line, the XDG
    // data folder and the bundle identifier (ZEPHRA_BUNDLE_ID, else
    // appBundleID). A refusal ends the process with status 64 after one line
    // on standard error.
    static const AppLocations& current();

    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::filesystem::path applicationSupportDirectory();
};

} // namespace zephra
