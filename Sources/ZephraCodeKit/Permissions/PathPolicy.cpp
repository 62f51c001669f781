#include "ZephraCodeKit/Permissions/PathPolicy.h"

#include "ZephraCodeKit/Sandbox/ProtectedNames.h"
#include "ZephraCodeKit/Search/GlobPattern.h"
#include "ZephraModelKit/Support/HomeFolder.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraModelKit/Support/Regex.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

template<typename F>
void forEachComponent(std::string_view path, F&& body)
{
    std::size_t at = 0;
    while (at < path.size()) {
        auto end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > at)
            body(path.substr(at, end - at));
        at = end + 1;
    }
}

// Symbolic links resolved one component at a time, so that a link whose
// target does not exist yet still leads where it points.
std::string resolveLinks(std::string_view path)
{
    std::vector<std::string> pending;
    forEachComponent(path, [&](std::string_view part) { pending.emplace_back(part); });
    std::reverse(pending.begin(), pending.end());
    std::string resolved;
    int linksFollowed = 0;
    bool missing = false;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            auto slash = resolved.rfind('/');
            resolved.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = resolved + "/" + part;
        if (missing) {
            resolved = std::move(next);
            continue;
        }
        struct stat info { };
        if (lstat(next.c_str(), &info) != 0) {
            missing = true;
            resolved = std::move(next);
            continue;
        }
        if (!S_ISLNK(info.st_mode) || ++linksFollowed > 40) {
            resolved = std::move(next);
            continue;
        }
        std::array<char, PATH_MAX> target {};
        auto length = readlink(next.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            resolved = std::move(next);
            continue;
        }
        std::string_view link(target.data(), static_cast<std::size_t>(length));
        std::vector<std::string> parts;
        forEachComponent(link, [&](std::string_view p) { parts.emplace_back(p); });
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            pending.push_back(std::move(*it));
        if (link.starts_with('/'))
            resolved.clear();
    }
    return resolved.empty() ? "/" : resolved;
}

bool hasDotComponent(std::string_view path)
{
    bool dot = false;
    forEachComponent(path, [&](std::string_view part) { dot = dot || part == "." || part == ".."; });
    return dot || path.find("//") != std::string_view::npos;
}

} // namespace

struct PathPolicy::Cache {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const CompiledGlob>> patterns;
    std::once_flag rootsResolved;
    std::vector<Root> realRoots;
};

PathPolicy::PathPolicy(std::filesystem::path workingDirectory, std::filesystem::path homeDirectory,
    std::vector<std::filesystem::path> additionalDirectories)
    : m_workingDirectory(std::move(workingDirectory))
    , m_homeDirectory(std::move(homeDirectory))
    , m_additionalDirectories(std::move(additionalDirectories))
    , m_workingPath(HostPath::normalized(m_workingDirectory.string()))
    , m_homePath(HostPath::normalized(m_homeDirectory.string()))
    , m_cache(std::make_shared<Cache>())
{
    m_roots.push_back(m_workingPath);
    for (const auto& folder : m_additionalDirectories)
        m_roots.push_back(HostPath::normalized(folder.string()));
}

PathPolicy PathPolicy::withWorkingDirectory(std::filesystem::path workingDirectory) const
{
    return PathPolicy(std::move(workingDirectory), m_homeDirectory, m_additionalDirectories);
}

std::string PathPolicy::canonical(std::string_view path)
{
    std::string text(path);
    if (char* real = realpath(text.c_str(), nullptr)) {
        std::string result(real);
        std::free(real);
        return result;
    }
    return resolveLinks(HostPath::normalized(text));
}

bool PathPolicy::contains(std::string_view root, std::string_view path)
{
    if (root == "/")
        return path.starts_with('/');
    if (root.ends_with('/'))
        root.remove_suffix(1);
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

std::string PathPolicy::resolve(std::string_view path) const
{
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t'))
        path.remove_prefix(1);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
        path.remove_suffix(1);

    std::string text;
    if (path == "~" || path == "$HOME")
        text = m_homePath;
    else if (path.starts_with("~/"))
        text = m_homePath + "/" + std::string(path.substr(2));
    else if (path.starts_with("$HOME/"))
        text = m_homePath + "/" + std::string(path.substr(6));
    else if (path.starts_with('~')) {
        auto slash = path.find('/');
        auto name = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        auto home = homeOfUser(name);
        text = home ? home->string() + std::string(slash == std::string_view::npos ? "" : path.substr(slash)) : std::string(path);
    } else
        text = std::string(path);

    if (!text.starts_with('/'))
        text = m_workingPath + "/" + text;
    return HostPath::normalized(text);
}

bool PathPolicy::isInsideProject(std::string_view path) const
{
    for (const auto& root : m_roots) {
        if (contains(root, path))
            return true;
    }
    return false;
}

const std::vector<PathPolicy::Root>& PathPolicy::realRoots() const
{
    // The project folders are resolved once per policy; a session does not
    // move its project folder while it runs.
    std::call_once(m_cache->rootsResolved, [&] {
        for (const auto& root : m_roots)
            m_cache->realRoots.push_back({ root, canonical(root) });
    });
    return m_cache->realRoots;
}

std::string PathPolicy::realPath(std::string_view path, RealPaths* known) const
{
    if (!path.starts_with('/') || hasDotComponent(path))
        return canonical(path);
    for (const auto& root : realRoots()) {
        if (root.written == "/" || !contains(root.written, path))
            continue;
        std::string resolved = root.real;
        std::size_t at = root.written.size();
        while (at < path.size()) {
            auto end = path.find('/', at + 1);
            if (end == std::string_view::npos)
                end = path.size();
            auto written = path.substr(0, end);
            if (known) {
                if (auto found = known->m_known.find(std::string(written)); found != known->m_known.end()) {
                    resolved = found->second;
                    at = end;
                    continue;
                }
            }
            std::string next = resolved + std::string(path.substr(at, end - at));
            struct stat info { };
            if (lstat(next.c_str(), &info) != 0)
                return next + std::string(path.substr(end)); // the missing tail stays as written
            if (S_ISLNK(info.st_mode))
                return canonical(next + std::string(path.substr(end)));
            resolved = std::move(next);
            if (known && end < path.size())
                known->m_known.emplace(std::string(written), resolved);
            at = end;
        }
        return resolved;
    }
    return canonical(path);
}

bool PathPolicy::isReallyInsideProject(std::string_view path) const
{
    RealPaths known(*this);
    return isReallyInsideProject(path, known);
}

bool PathPolicy::isReallyInsideProject(std::string_view path, RealPaths& known) const
{
    if (!isInsideProject(path))
        return false;
    const auto& real = known.of(std::string(path));
    for (const auto& root : realRoots()) {
        if (contains(root.written, real) || contains(root.real, real))
            return true;
    }
    return false;
}

const std::string& RealPaths::of(const std::string& path)
{
    auto found = m_known.find(path);
    if (found == m_known.end()) {
        auto real = m_policy.realPath(path, this);
        found = m_known.insert_or_assign(path, std::move(real)).first;
    }
    return found->second;
}

bool PathPolicy::isProtected(std::string_view path) const
{
    std::string_view last;
    bool anyProtected = false;
    forEachComponent(path, [&](std::string_view part) {
        if (ProtectedNames::isFolder(part))
            anyProtected = true;
        last = part;
    });
    if (anyProtected)
        return true;
    return !last.empty() && ProtectedNames::isFile(last);
}

std::string PathPolicy::ruleBase(std::string_view pattern) const
{
    std::string anchored;
    if (pattern.starts_with("//"))
        anchored = std::string(pattern.substr(1));
    else if (pattern.starts_with("~/"))
        anchored = m_homePath + std::string(pattern.substr(1));
    else if (pattern.starts_with('/'))
        anchored = m_workingPath + std::string(pattern);
    else if (pattern.starts_with("./"))
        anchored = m_workingPath + std::string(pattern.substr(1));
    else
        anchored = m_workingPath + "/" + std::string(pattern);

    bool bareName = pattern.find('/') == std::string_view::npos
        || (pattern.starts_with("./") && pattern.substr(2).find('/') == std::string_view::npos);
    if (bareName)
        return m_workingPath;

    auto glob = anchored.find_first_of("*?[{");
    if (glob != std::string::npos) {
        auto slash = anchored.rfind('/', glob);
        anchored = slash == std::string::npos ? "/" : anchored.substr(0, slash);
        if (anchored.empty())
            anchored = "/";
    }
    return HostPath::normalized(anchored);
}

std::string PathPolicy::globRegex(std::string_view glob)
{
    return Glob::expression(glob, Glob::Dialect::pathRule);
}

namespace {

// The literal runs of a glob, in order: text between "*" and "?", without the
// "/" that "**/" makes optional.
std::vector<std::string> literalRuns(std::string_view glob)
{
    std::vector<std::string> runs;
    std::string run;
    bool afterDoubleStar = false;
    for (std::size_t i = 0; i < glob.size(); ++i) {
        char c = glob[i];
        if (c == '*' || c == '?') {
            if (!run.empty())
                runs.push_back(std::move(run));
            run.clear();
            afterDoubleStar = c == '*' && i + 1 < glob.size() && glob[i + 1] == '*';
            if (afterDoubleStar)
                ++i;
            continue;
        }
        if (afterDoubleStar && c == '/' && run.empty()) {
            afterDoubleStar = false;
            continue;
        }
        afterDoubleStar = false;
        run += c;
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    return runs;
}

} // namespace

// A compiled rule pattern, with what any matching path must contain so that
// most paths are turned away without running the expression.
struct PathPolicy::CompiledGlob {
    Regex expression;
    std::string prefix;
    std::vector<std::string> literals;

    bool matches(std::string_view path) const
    {
        if (!path.starts_with(prefix))
            return false;
        std::size_t at = prefix.size();
        for (const auto& literal : literals) {
            at = path.find(literal, at);
            if (at == std::string_view::npos)
                return false;
            at += literal.size();
        }
        return expression.matches(path);
    }
};

bool PathPolicy::globMatches(std::string_view pattern, std::string_view path, bool anyDepth) const
{
    std::string key(pattern);
    key += anyDepth ? "\x1f" "1" : "\x1f" "0";
    std::shared_ptr<const CompiledGlob> compiled;
    {
        std::lock_guard lock(m_cache->lock);
        if (auto found = m_cache->patterns.find(key); found != m_cache->patterns.end())
            compiled = found->second;
    }
    if (!compiled) {
        compiled = compileGlob(pattern, anyDepth);
        if (!compiled)
            return false;
        std::lock_guard lock(m_cache->lock);
        m_cache->patterns.emplace(std::move(key), compiled);
    }
    return compiled->matches(path);
}

std::shared_ptr<const PathPolicy::CompiledGlob> PathPolicy::compileGlob(std::string_view pattern, bool anyDepth) const
{
    std::string root, rest;
    if (pattern.starts_with("//")) {
        rest = std::string(pattern.substr(1));
    } else if (pattern.starts_with("~/")) {
        root = m_homePath;
        rest = std::string(pattern.substr(1));
    } else if (pattern.starts_with('/')) {
        root = m_workingPath;
        rest = std::string(pattern);
    } else if (pattern.starts_with("./")) {
        root = m_workingPath;
        rest = "/" + std::string(pattern.substr(2));
    } else {
        root = m_workingPath;
        rest = "/" + std::string(pattern);
    }
    bool hasSlash = pattern.find('/') != std::string_view::npos
        && !(pattern.starts_with("./") && pattern.substr(2).find('/') == std::string_view::npos);

    // A root of "/" contributes nothing: the rest starts with its own "/".
    if (root == "/")
        root.clear();
    std::string working = m_workingPath == "/" ? std::string() : m_workingPath;
    std::string text = "^";
    std::string prefix;
    std::string_view globbed;
    if (!anyDepth || hasSlash || pattern.starts_with("//") || pattern.starts_with("~/")) {
        text += Regex::escapedPattern(root) + globRegex(rest);
        globbed = rest;
        auto firstWildcard = rest.find_first_of("*?");
        prefix = root + rest.substr(0, firstWildcard);
        globbed = std::string_view(rest).substr(firstWildcard == std::string::npos ? rest.size() : firstWildcard);
    } else {
        globbed = std::string_view(rest).substr(1);
        text += Regex::escapedPattern(working) + "/(?:.*/)?" + globRegex(globbed);
        prefix = working + "/";
    }
    text += "(?:/.*)?$";
    try {
        // Names may hold line breaks; "**" must still cross them, or a file
        // below such a folder would slip past a deny rule.
        return std::make_shared<const CompiledGlob>(CompiledGlob {
            Regex(text, Regex::dotMatchesLineSeparators), std::move(prefix), literalRuns(globbed) });
    } catch (const RegexError&) {
        return nullptr;
    }
}

} // namespace zephra
