#include "ZephraModelKit/Support/FileContent.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

[[noreturn]] void throwErrno(int error, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
}

std::string describeTooLarge(const std::filesystem::path& path, std::uint64_t size, std::size_t limit)
{
    return "file " + path.string() + " holds " + std::to_string(size) + " bytes, more than the "
        + std::to_string(limit) + " allowed";
}

} // namespace

FileTooLargeError::FileTooLargeError(const std::filesystem::path& path, std::uint64_t size, std::size_t limit)
    : std::runtime_error(describeTooLarge(path, size, limit))
    , m_size(size)
    , m_limit(limit)
{
}

std::string readWholeFile(int fd, std::size_t limit, std::stop_token token, const std::filesystem::path& path)
{
    checkCancellation(token);
    std::string content;
    std::size_t expected = 0;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > limit)
            throw FileTooLargeError(path, size, limit);
        expected = static_cast<std::size_t>(size);
        content.reserve(expected + 1);
    }
    constexpr std::size_t blockSize = 65536;
    off_t offset = 0;
    for (;;) {
        checkCancellation(token);
        // One byte past the limit is enough to know the file is too large.
        std::size_t room = limit - content.size();
        std::size_t want = room < blockSize ? room + 1 : blockSize;
        // A file of known size is read in its own size plus one byte (which
        // finds the end), not in zero-filled blocks: small files are the
        // common case, and a 64 KiB block per file made every read grow and
        // trim the heap.
        if (expected > 0 && content.size() <= expected)
            want = std::min(want, expected - content.size() + 1);
        std::size_t before = content.size();
        content.resize(before + want);
        ssize_t count = ::pread(fd, content.data() + before, want, offset);
        if (count < 0) {
            content.resize(before);
            if (errno == EINTR)
                continue;
            throwErrno(errno, path);
        }
        content.resize(before + static_cast<std::size_t>(count));
        if (count == 0)
            return content;
        if (content.size() > limit)
            throw FileTooLargeError(path, content.size(), limit);
        offset += count;
    }
}

std::string readFile(const std::filesystem::path& path, std::size_t limit, std::stop_token token)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        throwErrno(errno, path);
    return readWholeFile(fd.get(), limit, std::move(token), path);
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, std::size_t limit, std::stop_token token)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwErrno(errno, path);
    }
    return readWholeFile(fd.get(), limit, std::move(token), path);
}

} // namespace zephra
