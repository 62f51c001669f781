#include "ZephraCodeKit/Search/FileWalker.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zephra::FileWalker {

namespace {

enum class Kind : std::uint8_t { regular, folder, other, unknown };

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

// The records getdents64 fills in (glibc declares no type for them): inode
// and offset (8 bytes each), the record's length (2), its type (1), the name.
constexpr std::size_t recordLengthAt = 16;
constexpr std::size_t recordTypeAt = 18;
constexpr std::size_t recordNameAt = 19;

// A folder's entry, kept in the walk's shared name buffer.
struct Item {
    std::uint32_t name; // offset of the NUL-terminated name
    std::uint32_t length;
    Kind kind;
};

constexpr int depthWithOpenFolders = 48;
constexpr std::size_t listingBufferSize = 64 * 1024;

class Walk {
public:
    Walk(const std::filesystem::path& root, const std::set<std::string, std::less<>>& ignoring,
        const Exclusion& excluded, const Visitor& visit, const std::stop_token& token)
        : m_ignoring(ignoring)
        , m_excluded(excluded)
        , m_visit(visit)
        , m_token(token)
        // Not cleared: the kernel fills it, and a small tree touches only
        // the first of its pages.
        , m_buffer(std::make_unique_for_overwrite<char[]>(listingBufferSize))
    {
        for (const auto& name : ignoring)
            m_ignoredLengths |= lengthBit(name.size());
        m_path = root.string();
        if (!m_path.ends_with('/'))
            m_path += '/';
        m_relativeStart = m_path.size();
    }

    void run()
    {
        std::string folder = m_path.size() > 1 ? m_path.substr(0, m_path.size() - 1) : m_path;
        FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid())
            return;
        enter(std::move(root), 0);
    }

private:
    static std::uint64_t lengthBit(std::size_t length) { return length < 64 ? std::uint64_t(1) << length : 0; }

    bool isIgnored(std::string_view name) const
    {
        // Most names have a length no ignored name has, and need no look-up.
        if (name.size() < 64 && !(m_ignoredLengths & lengthBit(name.size())))
            return false;
        return m_ignoring.contains(name);
    }

    // Appends the folder's entries to the shared items; its whole listing is
    // read before any child is entered, so that one buffer serves every level.
    void list(int folder)
    {
        for (;;) {
            long filled = ::syscall(SYS_getdents64, folder, m_buffer.get(), listingBufferSize);
            if (filled <= 0)
                return;
            for (long at = 0; at < filled;) {
                const char* record = m_buffer.get() + at;
                std::uint16_t recordLength = 0;
                std::memcpy(&recordLength, record + recordLengthAt, sizeof recordLength);
                at += recordLength;
                const char* name = record + recordNameAt;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                Kind kind = kindFromDirent(static_cast<unsigned char>(record[recordTypeAt]));
                if (kind == Kind::unknown)
                    kind = kindFromStat(folder, name);
                std::size_t length = std::strlen(name);
                m_items.push_back({ static_cast<std::uint32_t>(m_names.size()), static_cast<std::uint32_t>(length), kind });
                m_names.append(name, length + 1);
            }
        }
    }

    // Lists and walks an open folder. Deep down its descriptor is closed once
    // listed, so that a deep tree cannot use up the process's descriptors;
    // its children are then opened by path. Returns false once the visitor
    // asked to stop.
    bool enter(FileDescriptor folder, int depth)
    {
        checkCancellation(m_token);
        std::size_t first = m_items.size();
        std::size_t namesStart = m_names.size();
        list(folder.get());
        std::size_t last = m_items.size();
        if (depth >= depthWithOpenFolders)
            folder.reset();
        bool going = walkItems(folder.get(), first, last, depth);
        m_items.resize(first);
        m_names.resize(namesStart);
        return going;
    }

    bool walkItems(int folder, std::size_t first, std::size_t last, int depth)
    {
        std::size_t base = m_path.size();
        for (std::size_t i = first; i < last; ++i) {
            if ((i - first + 1) % 1024 == 0)
                checkCancellation(m_token);
            Item item = m_items[i];
            // The buffer grows as children are listed: the name is found anew each time.
            std::string_view name(m_names.data() + item.name, item.length);
            if (item.kind == Kind::other || item.kind == Kind::unknown || isIgnored(name))
                continue;
            m_path.resize(base);
            m_path += name;
            if (m_excluded && m_excluded(m_path))
                continue;
            if (item.kind == Kind::folder) {
                constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
                FileDescriptor child(folder >= 0 ? ::openat(folder, name.data(), flags) : ::open(m_path.c_str(), flags));
                if (!child.valid())
                    continue;
                m_path += '/';
                if (!enter(std::move(child), depth + 1))
                    return false;
                continue;
            }
            std::string_view path(m_path);
            Entry listed { path, path.substr(m_relativeStart), path.substr(base), folder };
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
    std::uint64_t m_ignoredLengths = 0; // bit n: some ignored name is n bytes long
    std::unique_ptr<char[]> m_buffer; // one listing call's records
    // The entries of the folders being walked, outermost first; each level
    // drops its own when it is done.
    std::vector<Item> m_items;
    std::string m_names;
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
