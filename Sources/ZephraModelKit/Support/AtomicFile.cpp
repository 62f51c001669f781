#include "ZephraModelKit/Support/AtomicFile.h"

#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraModelKit/Support/UUID.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

constexpr mode_t defaultMode = 0644;
constexpr std::size_t pendingLimit = 1 << 20;

[[noreturn]] void throwErrno(int error, const std::string& what, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// The temporary file beside the target; removed unless it was renamed away.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
    {
        // The leading dot keeps the file out of casual listings while it exists.
        for (int attempt = 0;; ++attempt) {
            m_path = target.parent_path() / ("." + target.filename().string() + ".tmp-" + UUID::random().lowerText().substr(0, 8));
            int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                m_fd.reset(fd);
                return;
            }
            if (errno != EEXIST || attempt == 100)
                throwErrno(errno, "cannot write", target);
        }
    }
    ~TemporaryFile()
    {
        m_fd.reset();
        if (!m_renamed)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    FileDescriptor& descriptor() { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    void markRenamed() { m_renamed = true; }

private:
    std::filesystem::path m_path;
    FileDescriptor m_fd;
    bool m_renamed = false;
};

void writeAllOrThrow(int fd, std::string_view bytes, const std::filesystem::path& target)
{
    if (!writeAll(fd, bytes))
        throwErrno(errno != 0 ? errno : EIO, "cannot write", target);
}

std::filesystem::path resolvedTarget(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        auto target = std::filesystem::canonical(path, error);
        if (!error)
            return target;
    }
    return path;
}

// After the rename the new content is in place; a folder that refuses fsync
// (some file systems do) does not undo that, so its failure is not reported.
void syncFolder(const std::filesystem::path& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode)
{
    writeFileAtomically(path, [bytes](const AtomicWriteSink& sink) { sink(bytes); }, mode);
}

void writeFileAtomically(const std::filesystem::path& path, const std::function<void(const AtomicWriteSink&)>& produce,
    std::optional<mode_t> mode)
{
    std::filesystem::path target = resolvedTarget(path);
    if (!mode) {
        struct stat existing { };
        if (::stat(target.c_str(), &existing) == 0)
            mode = existing.st_mode & 07777;
        else if (errno == ENOENT)
            mode = defaultMode;
        else
            throwErrno(errno, "cannot write", path);
    }

    TemporaryFile temporary(target);
    int fd = temporary.descriptor().get();
    // Small pieces are gathered so that a file of many lines takes few writes.
    std::string pending;
    AtomicWriteSink sink = [&](std::string_view piece) {
        if (pending.size() + piece.size() < pendingLimit) {
            pending.append(piece);
            return;
        }
        writeAllOrThrow(fd, pending, path);
        pending.clear();
        if (piece.size() < pendingLimit)
            pending.append(piece);
        else
            writeAllOrThrow(fd, piece, path);
    };
    produce(sink);
    writeAllOrThrow(fd, pending, path);
    // fchmod is not limited by the umask, so the mode comes out exactly.
    if (::fchmod(fd, *mode) != 0 || ::fsync(fd) != 0 || temporary.descriptor().close() != 0)
        throwErrno(errno, "cannot write", path);
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        throwErrno(errno, "cannot write", path);
    temporary.markRenamed();
    syncFolder(target.parent_path());
}

} // namespace zephra
