#include "ZephraCodeKit/Memory/MemoryLoader.h"

#include "ZephraCodeKit/Settings/Frontmatter.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraCodeKit/Settings/YAMLSubset.h"
#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <set>

#include <climits>
#include <cstdlib>

namespace zephra::MemoryLoader {

namespace {

namespace fs = std::filesystem;

const Regex& importRegex()
{
    static const Regex regex(R"((?<![\w@/])@([A-Za-z0-9_.~/\-]+))");
    return regex;
}

std::string withoutComments(std::string_view text)
{
    static const Regex comments("(?s)<!--.*?-->");
    return comments.replacingAll(text, "");
}

std::string standardized(const fs::path& path) { return HostPath::normalized(path.string()); }

std::optional<std::string> realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

bool isFile(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored) && !fs::is_directory(path, ignored);
}

std::optional<std::string> readUTF8(const std::string& path)
{
    try {
        std::string bytes = readFile(path);
        if (utf8::isValid(bytes))
            return bytes;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(text::trimmingWhitespaceAndNewlines(text)); }

std::string parentOf(const std::string& path)
{
    auto split = HostPath::components(path);
    if (!split.parts.empty())
        split.parts.pop_back();
    return HostPath::joined(split.root, split.parts);
}

std::string joined(const std::string& folder, std::string_view name)
{
    return folder.ends_with("/") ? folder + std::string(name) : folder + "/" + std::string(name);
}

// Where imports of one file may lead: absent for anywhere.
struct ImportRoot {
    std::string path;
    // Wording of the refusal: the auto-memory index has its own.
    std::string refusal;
};

class Loader {
public:
    Loader(std::string home, bool allowExternal)
        : m_home(std::move(home))
        , m_allowExternal(allowExternal)
    {
    }

    MemorySet result() { return { std::move(m_files), std::move(m_diagnostics) }; }

    void loadUser()
    {
        for (const char* name : { ".zephra/ZEPHRA.md", ".claude/CLAUDE.md" }) {
            std::string path = joined(m_home, name);
            if (exists(path)) {
                loadInstructionFile(path, MemoryKind::user, std::nullopt);
                return;
            }
        }
    }

    void loadFolder(const std::string& folder)
    {
        auto root = projectRoot(folder);
        auto candidate = [&](std::string_view name) { return joined(folder, name); };
        std::vector<std::string> found;
        for (const char* name : { "ZEPHRA.md", ".zephra/ZEPHRA.md" }) {
            if (exists(candidate(name)))
                found.push_back(candidate(name));
        }
        if (found.empty()) {
            for (const char* name : { "CLAUDE.md", ".claude/CLAUDE.md" }) {
                if (exists(candidate(name)))
                    found.push_back(candidate(name));
            }
        }
        if (found.empty() && exists(candidate("AGENTS.md")))
            found.push_back(candidate("AGENTS.md"));
        for (const auto& path : found)
            loadInstructionFile(path, MemoryKind::project, root);
        for (const char* name : { "ZEPHRA.local.md", "CLAUDE.local.md" }) {
            if (exists(candidate(name))) {
                loadInstructionFile(candidate(name), MemoryKind::local, root);
                break;
            }
        }
        loadRules(folder, root);
    }

    void loadUserRules() { loadRules(m_home, std::nullopt); }

    void loadAutoMemory(const std::string& directory)
    {
        // The agent writes this index itself, so what it imports must not
        // reach beyond its folder (a key in ~/.ssh, say).
        ImportRoot root { realPath(directory).value_or(directory), "import outside the auto-memory folder skipped: " };
        loadInstructionFile(joined(directory, "MEMORY.md"), MemoryKind::autoMemory, root);
    }

private:
    std::optional<ImportRoot> projectRoot(const std::string& folder) const
    {
        if (m_allowExternal)
            return std::nullopt;
        return ImportRoot { realPath(folder).value_or(folder), "import outside the project skipped: " };
    }

    void loadInstructionFile(const std::string& path, MemoryKind kind, const std::optional<ImportRoot>& root)
    {
        std::string key = standardized(path);
        if (!m_loaded.insert(key).second)
            return;
        auto text = readUTF8(path);
        if (!text)
            return;
        std::string content = expandLines(withoutComments(*text), parentOf(key), root, 0, { key });
        if (kind == MemoryKind::autoMemory)
            content = truncateIndex(content);
        content = trimmed(content);
        if (!content.empty())
            m_files.push_back({ path, kind, std::move(content), std::nullopt });
    }

    void loadRules(const std::string& rootFolder, const std::optional<ImportRoot>& root)
    {
        std::string folder = joined(rootFolder, ".zephra/rules");
        if (!exists(folder))
            folder = joined(rootFolder, ".claude/rules");
        std::error_code error;
        if (!fs::is_directory(folder, error))
            return;
        std::vector<std::string> paths;
        for (const auto& file : FileWalker::files(folder, { ".git" })) {
            if (file.extension() == ".md")
                paths.push_back(file.string());
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths)
            loadRule(path, root);
    }

    void loadRule(const std::string& path, const std::optional<ImportRoot>& root)
    {
        auto text = readUTF8(path);
        if (!text)
            return;
        auto split = Frontmatter::split(*text);
        std::optional<std::vector<std::string>> patterns;
        if (split.frontmatter) {
            JSONValue frontmatter;
            try {
                frontmatter = YAMLSubset::parse(*split.frontmatter);
            } catch (const YAMLSubset::ParseError&) {
                m_diagnostics.push_back(path + ": invalid frontmatter, rule skipped");
                return;
            }
            patterns = rulePatterns(frontmatter.find("paths"));
        }
        std::string key = standardized(path);
        if (!m_loaded.insert(key).second)
            return;
        std::string content = trimmed(expandLines(withoutComments(split.body), parentOf(key), root, 0, { key }));
        if (!content.empty())
            m_files.push_back({ path, MemoryKind::rule, std::move(content), std::move(patterns) });
    }

    static std::optional<std::vector<std::string>> rulePatterns(const JSONValue* value)
    {
        if (!value)
            return std::nullopt;
        std::vector<std::string> patterns;
        if (const auto* text = value->asString()) {
            std::string_view rest = *text;
            while (true) {
                auto comma = rest.find(',');
                std::string_view piece = rest.substr(0, comma);
                if (!piece.empty())
                    patterns.push_back(std::string(text::trimmingWhitespaceAndNewlines(piece)));
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
            return patterns;
        }
        if (const auto* elements = value->asArray()) {
            for (const auto& element : *elements) {
                if (const auto* item = element.asString())
                    patterns.push_back(*item);
            }
            return patterns;
        }
        return std::nullopt;
    }

    std::string expandLines(const std::string& text, const std::string& base, const std::optional<ImportRoot>& root,
        int depth, const std::vector<std::string>& stack)
    {
        std::string out;
        bool inFence = false;
        std::size_t start = 0;
        while (true) {
            std::size_t end = text.find('\n', start);
            std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
            if (start > 0)
                out += '\n';
            if (text::trimmingWhitespace(line).starts_with("```")) {
                inFence = !inFence;
                out += line;
            } else if (inFence || line.find('@') == std::string_view::npos) {
                out += line;
            } else {
                out += expandOutsideInlineCode(line, base, root, depth, stack);
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return out;
    }

    std::string expandOutsideInlineCode(std::string_view line, const std::string& base,
        const std::optional<ImportRoot>& root, int depth, const std::vector<std::string>& stack)
    {
        std::string out;
        std::size_t index = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t tick = line.find('`', start);
            std::string_view piece = line.substr(start, tick == std::string_view::npos ? tick : tick - start);
            out += index % 2 == 0 ? replaceImports(piece, base, root, depth, stack) : std::string(piece);
            if (tick == std::string_view::npos)
                break;
            out += '`';
            start = tick + 1;
            ++index;
        }
        return out;
    }

    std::string resolved(std::string_view target, const std::string& base) const
    {
        if (target.starts_with("~/"))
            return standardized(joined(m_home, target.substr(2)));
        if (target.starts_with("/"))
            return standardized(std::string(target));
        return standardized(joined(base, target));
    }

    static bool inside(const std::string& path, const std::string& root)
    {
        return root == "/" ? path.starts_with("/") : path.starts_with(root + "/");
    }

    std::string replaceImports(std::string_view piece, const std::string& base, const std::optional<ImportRoot>& root,
        int depth, const std::vector<std::string>& stack)
    {
        std::string out;
        std::size_t cursor = 0;
        for (const auto& match : importRegex().allMatches(piece)) {
            const auto& group = match.groups.at(0);
            std::string target = resolved(piece.substr(group->offset, group->length), base);
            if (!isFile(target))
                continue;
            std::string_view importText = piece.substr(match.range.offset, match.range.length);
            out += piece.substr(cursor, match.range.offset - cursor);
            cursor = match.range.offset + match.range.length;
            if (root) {
                auto real = realPath(target);
                if (!real || !inside(*real, root->path)) {
                    m_diagnostics.push_back(root->refusal + target);
                    out += importText;
                    continue;
                }
            }
            if (std::find(stack.begin(), stack.end(), target) != stack.end()) {
                m_diagnostics.push_back("import cycle detected at " + target);
                continue;
            }
            if (depth >= maxImportDepth) {
                m_diagnostics.push_back(
                    "import depth limit (" + std::to_string(maxImportDepth) + ") reached at " + target);
                out += importText;
                continue;
            }
            auto text = readUTF8(target);
            if (!text)
                continue;
            std::vector<std::string> chain { target };
            chain.insert(chain.end(), stack.begin(), stack.end());
            out += trimmed(expandLines(withoutComments(*text), parentOf(target), root, depth + 1, chain));
        }
        out += piece.substr(cursor);
        return out;
    }

    std::string m_home;
    bool m_allowExternal;
    std::set<std::string> m_loaded;
    std::vector<MemoryFile> m_files;
    std::vector<std::string> m_diagnostics;
};

} // namespace

std::vector<std::string> ancestors(std::string_view directory, const std::optional<std::string>& boundary)
{
    std::vector<std::string> folders;
    auto split = HostPath::components(directory);
    while (true) {
        std::string folder = HostPath::joined(split.root, split.parts);
        folders.push_back(folder);
        if ((boundary && folder == *boundary) || split.parts.empty())
            break;
        split.parts.pop_back();
    }
    return folders;
}

std::string truncateIndex(std::string_view text)
{
    std::size_t lineCount = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::string_view kept = text;
    if (lineCount > indexLineLimit) {
        std::size_t at = 0;
        for (std::size_t line = 0; line < indexLineLimit; ++line)
            at = text.find('\n', at) + 1;
        kept = text.substr(0, at - 1);
    }
    std::string result;
    if (kept.size() > indexByteLimit)
        result = utf8::decodeLossy(kept.substr(0, indexByteLimit));
    else
        result = std::string(kept);
    if (lineCount <= indexLineLimit && text.size() <= indexByteLimit)
        return result;
    return result + "\n\n[truncated: index exceeds " + std::to_string(indexLineLimit) + " lines / "
        + std::to_string(indexByteLimit) + " bytes (" + std::to_string(lineCount) + " lines total)]";
}

MemorySet load(const fs::path& workingDirectory, const fs::path& home, const std::optional<fs::path>& boundary,
    const std::optional<fs::path>& autoMemoryDirectory, bool allowExternalProjectImports)
{
    Loader loader(standardized(home), allowExternalProjectImports);
    loader.loadUser();
    loader.loadUserRules();
    std::optional<std::string> boundaryPath;
    if (boundary)
        boundaryPath = standardized(*boundary);
    auto folders = ancestors(standardized(workingDirectory), boundaryPath);
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        loader.loadFolder(*folder);
    if (autoMemoryDirectory)
        loader.loadAutoMemory(standardized(*autoMemoryDirectory));
    return loader.result();
}

} // namespace zephra::MemoryLoader
