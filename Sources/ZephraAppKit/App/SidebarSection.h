#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A user section of the session sidebar: a named group into which the user
// files single sessions of any project.
struct SidebarSection {
    // One filed session: its id and its project's standardised path.
    struct Entry {
        std::string id;
        std::string path;

        Entry() = default;
        Entry(std::string id, std::string path)
            : id(std::move(id))
            , path(std::move(path))
        {
        }
        // Keeps the folder's standardised path.
        static Entry make(std::string id, const std::filesystem::path& project);
        std::filesystem::path project() const { return path; }
        bool operator==(const Entry&) const = default;
    };

    std::string id;
    std::string name;
    std::vector<Entry> sessions;

    // The section's member of the collapsed set.
    std::string collapseKey() const { return "section:" + id; }
    bool operator==(const SidebarSection&) const = default;

    // The stored form: a compact JSON array of {"id","name","sessions":[{"id","path"}]}.
    static std::string encode(const std::vector<SidebarSection>& sections);
    // Absent unless every section and entry has all its keys with the right
    // types; the value is then ignored whole.
    static std::optional<std::vector<SidebarSection>> decode(std::string_view text);
};

} // namespace zephra
