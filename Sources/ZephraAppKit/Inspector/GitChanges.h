#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// One file that differs from the last commit, or an untracked one.
struct ChangedFile {
    std::string path; // from the repository root, "/" separated, unquoted
    std::optional<std::int64_t> added; // absent for binary and untracked files
    std::optional<std::int64_t> removed;
    bool untracked = false;
    bool operator==(const ChangedFile&) const = default;
};

// What one reading of a working tree found; failures are verdicts.
struct GitChanges {
    enum class Kind { files, notARepository, unavailable, tooMany };
    Kind kind = Kind::unavailable;
    std::vector<ChangedFile> files; // at most the reader's limit
    std::int64_t total = 0; // every changed and untracked file before the cut

    static GitChanges listed(std::vector<ChangedFile> files, std::int64_t total)
    {
        return { Kind::files, std::move(files), total };
    }
    static GitChanges notARepository() { return { Kind::notARepository, {}, 0 }; }
    static GitChanges unavailable() { return { Kind::unavailable, {}, 0 }; }
    static GitChanges tooMany() { return { Kind::tooMany, {}, 0 }; }
    bool operator==(const GitChanges&) const = default;
};

} // namespace zephra
