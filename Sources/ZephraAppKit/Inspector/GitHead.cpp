/*
 * Reads a repository's head straight from its files. repositoryRoot walks up from a folder to the
 * nearest one holding a ".git" entry. head then resolves the git directory, following a ".git"
 * file's "gitdir:" line when the entry is not a folder, and reads the HEAD file there as either a
 * branch reference or a detached commit id. Any failure along the way, unreadable or non-UTF-8
 * files included, gives no answer.
 */
#include "ZephraAppKit/Inspector/GitHead.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace zephra::GitHead {

namespace {

std::filesystem::path normalised(const std::filesystem::path& folder)
{
    // "a/./b/" normalises to "a/b/", which has no filename and so becomes "a/b". "/" has no
    // filename either, but it equals its root path and is kept.
    auto path = folder.lexically_normal();
    // "a/b/" and "a/b" name the same folder; keep "/" itself.
    if (path.has_filename() || path == path.root_path())
        return path;
    return path.parent_path();
}

std::optional<std::string> readUTF8(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad())
        return std::nullopt;
    auto text = std::move(bytes).str();
    // Text that is not valid UTF-8 is treated as unreadable.
    if (!utf8::isValid(text))
        return std::nullopt;
    return text;
}

std::optional<std::filesystem::path> gitDirectory(const std::filesystem::path& root)
{
    auto dotGit = root / ".git";
    std::error_code error;
    auto status = std::filesystem::status(dotGit, error);
    // status follows links here, so a ".git" symlink whose target is missing passes repositoryRoot
    // but yields no git directory.
    if (error || !std::filesystem::exists(status))
        return std::nullopt;
    if (std::filesystem::is_directory(status))
        return dotGit;
    auto text = readUTF8(dotGit);
    if (!text)
        return std::nullopt;
    std::string_view rest = *text;
    std::string_view first;
    // The first non-empty line is taken, so "\ngitdir: ../x\n" gives "gitdir: ../x".
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        if (!line.empty()) {
            first = line;
            break;
        }
    }
    constexpr std::string_view prefix = "gitdir:";
    if (first.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    auto target = std::string(text::trimmingSpacesAndTabs(first.substr(prefix.size())));
    // A relative target is joined to the root, so "gitdir: ../x" in /r gives /r/../x.
    if (target.starts_with('/'))
        return std::filesystem::path(target);
    return root / target;
}

bool allHex(std::string_view text)
{
    for (char c : text) {
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> repositoryRoot(const std::filesystem::path& folder)
{
    auto current = normalised(folder);
    while (true) {
        std::error_code error;
        // symlink_status does not follow links, so a ".git" symlink counts as found even when its
        // target is missing.
        auto status = std::filesystem::symlink_status(current / ".git", error);
        if (!error && std::filesystem::exists(status))
            return current;
        auto parent = normalised(current.parent_path());
        // The walk ends at the file-system root, whose parent is itself, or for a relative path
        // once no parent is left; for example, "a" has an empty parent.
        if (parent == current || parent.empty())
            return std::nullopt;
        current = parent;
    }
}

std::optional<Head> head(const std::filesystem::path& folder)
{
    auto root = repositoryRoot(folder);
    if (!root)
        return std::nullopt;
    auto directory = gitDirectory(*root);
    if (!directory)
        return std::nullopt;
    auto text = readUTF8(*directory / "HEAD");
    if (!text)
        return std::nullopt;
    auto content = text::trimmingWhitespaceAndNewlines(*text);
    if (content.empty())
        return std::nullopt;
    constexpr std::string_view prefix = "ref: refs/heads/";
    if (content.starts_with(prefix))
        return Head::branch(std::string(content.substr(prefix.size())));
    // At least 7 hex characters are needed, and the first 7 are kept. Anything else, such as a
    // reference outside refs/heads, gives no head.
    if (content.size() >= 7 && allHex(content))
        return Head::detached(std::string(content.substr(0, 7)));
    return std::nullopt;
}

std::optional<std::string> branch(const std::filesystem::path& folder)
{
    if (auto found = head(folder))
        return found->name;
    return std::nullopt;
}

} // namespace zephra::GitHead
