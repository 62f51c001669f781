#include "ZephraCodeKit/Search/FileWalker.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace zephra::FileWalker {

namespace {

enum class Kind { regular, folder, other, unknown };

struct DirectoryEntry {
    std::string name;
    Kind kind;
};

Kind kindFromDirent(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return Kind::regular;
    case DT_DIR:
        return Kind::folder;
    case DT_UNKNOWN:
        return Kind::unknown;
    default:
        return Kind::other;
    }
}

// Some file systems leave the type out of directory entries; only then is the
// entry looked at, without following a link.
Kind kindFromStat(int folder, const char* name)
{
    struct stat info { };
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::unknown;
    if (S_ISREG(info.st_mode))
        return Kind::regular;
    if (S_ISDIR(info.st_mode))
        return Kind::folder;
    return Kind::other;
}

// An open folder. Its whole listing is read before any child is entered;
// deep down the descriptor is closed at once, so that a deep tree cannot use
// up the process's descriptors.
class Listing {
public:
    // Opened by name inside `parent` when that is open, else by its path.
    Listing(int parent, const char* name, const std::string& path, bool followLink, bool keepOpen)
    {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
        int fd = parent >= 0 ? ::openat(parent, name, flags) : ::open(path.c_str(), flags);
        if (fd < 0)
            return;
        m_directory = ::fdopendir(fd);
        if (!m_directory) {
            ::close(fd);
            return;
        }
        while (dirent* entry = ::readdir(m_directory)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            Kind kind = kindFromDirent(entry->d_type);
            if (kind == Kind::unknown)
                kind = kindFromStat(::dirfd(m_directory), name);
            entries.push_back({ name, kind });
        }
        if (!keepOpen)
            close();
    }
    ~Listing() { close(); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    int descriptor() const { return m_directory ? ::dirfd(m_directory) : -1; }

    std::vector<DirectoryEntry> entries;

private:
    void close()
    {
        if (m_directory)
            ::closedir(m_directory);
        m_directory = nullptr;
    }

    DIR* m_directory = nullptr;
};

constexpr int depthWithOpenFolders = 48;

class Walk {
public:
    Walk(const std::filesystem::path& root, const std::set<std::string, std::less<>>& ignoring,
        const Exclusion& excluded, const Visitor& visit, const std::stop_token& token)
        : m_ignoring(ignoring)
        , m_excluded(excluded)
        , m_visit(visit)
        , m_token(token)
    {
        m_path = root.string();
        if (!m_path.ends_with('/'))
            m_path += '/';
        m_relativeStart = m_path.size();
    }

    void run()
    {
        std::string folder = m_path.size() > 1 ? m_path.substr(0, m_path.size() - 1) : m_path;
        Listing root(-1, nullptr, folder, true, true);
        enter(root, 0);
    }

private:
    // Returns false once the visitor asked to stop.
    bool enter(const Listing& listing, int depth)
    {
        std::size_t base = m_path.size();
        checkCancellation(m_token);
        std::size_t seen = 0;
        for (auto& entry : listing.entries) {
            if (++seen % 1024 == 0)
                checkCancellation(m_token);
            if (m_ignoring.contains(entry.name))
                continue;
            m_path.resize(base);
            m_path += entry.name;
            if (m_excluded && m_excluded(m_path))
                continue;
            if (entry.kind == Kind::folder) {
                Listing child(listing.descriptor(), entry.name.c_str(), m_path, false, depth + 1 < depthWithOpenFolders);
                m_path += '/';
                if (!enter(child, depth + 1))
                    return false;
                continue;
            }
            if (entry.kind != Kind::regular)
                continue;
            std::string_view path(m_path);
            Entry listed { path, path.substr(m_relativeStart), path.substr(base), listing.descriptor() };
            if (!m_visit(listed))
                return false;
        }
        m_path.resize(base);
        return true;
    }

    const std::set<std::string, std::less<>>& m_ignoring;
    const Exclusion& m_excluded;
    const Visitor& m_visit;
    const std::stop_token& m_token;
    std::string m_path; // the folder being walked, with a trailing "/"
    std::size_t m_relativeStart = 0;
};

} // namespace

const std::set<std::string, std::less<>>& generatedDirectories()
{
    static const std::set<std::string, std::less<>> names { ".git", "node_modules", ".build", ".swiftpm",
        "DerivedData", ".next", "dist", "build", "Pods", ".venv", "__pycache__" };
    return names;
}

void walk(const std::filesystem::path& root, const std::set<std::string, std::less<>>& ignoring,
    const Exclusion& excluded, const Visitor& visit, const std::stop_token& token)
{
    Walk(root, ignoring, excluded, visit, token).run();
}

std::vector<std::filesystem::path> files(const std::filesystem::path& root,
    const std::set<std::string, std::less<>>& ignoring, std::optional<std::size_t> maxFiles, const Exclusion& excluded)
{
    std::vector<std::filesystem::path> result;
    if (maxFiles && *maxFiles == 0)
        return result;
    walk(root, ignoring, excluded, [&](const Entry& entry) {
        result.emplace_back(entry.path);
        return !(maxFiles && result.size() >= *maxFiles);
    });
    return result;
}

std::set<std::string, std::less<>> skipped(const std::vector<std::string>& naming)
{
    auto names = generatedDirectories();
    for (const auto& text : naming) {
        std::string_view rest(text);
        while (!rest.empty()) {
            auto slash = rest.find('/');
            auto piece = rest.substr(0, slash);
            if (!piece.empty()) {
                if (auto it = names.find(piece); it != names.end())
                    names.erase(it);
            }
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
    }
    names.insert(".git");
    return names;
}

std::string display(const std::filesystem::path& file, const std::filesystem::path& root)
{
    std::string prefix = root.string();
    if (!prefix.ends_with('/'))
        prefix += '/';
    std::string path = file.string();
    if (path.starts_with(prefix))
        return path.substr(prefix.size());
    return path;
}

} // namespace zephra::FileWalker
