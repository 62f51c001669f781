#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephra {

class RealPaths;

// Where a session may work: the project folder (or the worktree the tools
// use), the home folder and further folders that count as the project. All
// answers are about path texts; only the "really inside" test and the
// canonical helpers touch the file system.
class PathPolicy {
public:
    PathPolicy(std::filesystem::path workingDirectory, std::filesystem::path homeDirectory,
        std::vector<std::filesystem::path> additionalDirectories = {});

    // The same policy deciding against another working folder, as when the
    // session moves into a git worktree.
    PathPolicy withWorkingDirectory(std::filesystem::path workingDirectory) const;

    const std::filesystem::path& workingDirectory() const { return m_workingDirectory; }
    const std::filesystem::path& homeDirectory() const { return m_homeDirectory; }
    const std::vector<std::filesystem::path>& additionalDirectories() const { return m_additionalDirectories; }
    // Lexically standardised path texts of the folders.
    const std::string& workingPath() const { return m_workingPath; }
    const std::string& homePath() const { return m_homePath; }

    // The absolute, lexically normalised path a tool's path text names; "~",
    // "~/…", "$HOME", "$HOME/…" and "~user/…" are expanded, relative texts are
    // taken from the working folder.
    std::string resolve(std::string_view path) const;
    // Text comparison of a resolved path against the project folders.
    bool isInsideProject(std::string_view path) const;
    // As `isInsideProject`, and still so once symbolic links are followed.
    bool isReallyInsideProject(std::string_view path) const;
    bool isReallyInsideProject(std::string_view path, RealPaths& known) const;
    // `canonical`, walking only the part below a project folder whose real
    // path is already known, and reusing the folders `known` has seen.
    std::string realPath(std::string_view path, RealPaths* known = nullptr) const;
    // Runs through a protected folder (".git", ".zephra", …) or names a
    // protected file (".bashrc", ".mcp.json", …).
    bool isProtected(std::string_view path) const;
    // The folder below which a rule's path pattern can match at all.
    std::string ruleBase(std::string_view pattern) const;
    // Whether a rule's path pattern matches a resolved path. `anyDepth` lets a
    // bare name match at any depth below the working folder.
    bool globMatches(std::string_view pattern, std::string_view path, bool anyDepth) const;

    // The regular expression of one glob in the path-rule dialect: "**/" any
    // folders, "**" anything, "*" and "?" within one component, every other
    // character literal.
    static std::string globRegex(std::string_view glob);
    // Symbolic links resolved through the file system; a missing tail is
    // appended unchanged to its nearest existing ancestor.
    static std::string canonical(std::string_view path);
    // Whether `path` equals `root` or lies below it (text only).
    static bool contains(std::string_view root, std::string_view path);

private:
    struct Cache;
    struct CompiledGlob;
    std::shared_ptr<const CompiledGlob> compileGlob(std::string_view pattern, bool anyDepth) const;
    struct Root {
        std::string written;
        std::string real;
    };
    const std::vector<Root>& realRoots() const;
    std::filesystem::path m_workingDirectory;
    std::filesystem::path m_homeDirectory;
    std::vector<std::filesystem::path> m_additionalDirectories;
    std::string m_workingPath;
    std::string m_homePath;
    std::vector<std::string> m_roots; // working folder first, then the additional ones
    std::shared_ptr<Cache> m_cache;   // compiled patterns, shared by copies
};

// The real paths looked up while one call is decided, so that the many tests
// of one command line ask the file system once per path. Not shared: links
// may change between two decisions.
class RealPaths {
public:
    explicit RealPaths(const PathPolicy& policy)
        : m_policy(policy)
    {
    }
    const std::string& of(const std::string& path);

private:
    friend class PathPolicy;
    const PathPolicy& m_policy;
    std::unordered_map<std::string, std::string> m_known;
};

} // namespace zephra
