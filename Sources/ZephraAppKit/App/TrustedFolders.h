#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace zephra {

class PreferencesStore;

// The project folders the user trusts, as standardised paths under
// "trustedFolders". No copy is kept: every call reads the store, so a change
// made through another instance is seen at once. A folder is trusted only by
// its own exact path: neither its subfolders nor its parent are, and a
// symbolic link to it is another path.
class TrustedFolders {
public:
    static constexpr std::string_view key = "trustedFolders";

    explicit TrustedFolders(std::shared_ptr<PreferencesStore> defaults);

    bool isTrusted(const std::filesystem::path& folder) const;
    // Both rewrite the whole list, sorted and without duplicates.
    void trust(const std::filesystem::path& folder);
    void forget(const std::filesystem::path& folder);

    // The same test on a store, for callers that hold only the store.
    static bool isTrusted(const PreferencesStore& defaults, const std::filesystem::path& folder);

private:
    static std::set<std::string> read(const PreferencesStore& defaults);
    void write(const std::set<std::string>& paths);

    std::shared_ptr<PreferencesStore> m_defaults;
};

} // namespace zephra
