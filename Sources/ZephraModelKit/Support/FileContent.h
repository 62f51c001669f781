#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

// The one way to read a whole file. Every read names the most it will take:
// a file that holds more throws `FileTooLargeError` before its content is
// read (or as soon as it grows past the limit), so a stray large file never
// fills memory. Reads stop between blocks when the token is triggered
// (CancellationError). Other failures throw std::system_error naming the path.
namespace zephra {

inline constexpr std::size_t noFileSizeLimit = std::numeric_limits<std::size_t>::max();

class FileTooLargeError : public std::runtime_error {
public:
    FileTooLargeError(const std::filesystem::path& path, std::uint64_t size, std::size_t limit);
    // What was found: the file's size, or the bytes read when it grew.
    std::uint64_t size() const { return m_size; }
    std::size_t limit() const { return m_limit; }

private:
    std::uint64_t m_size;
    std::size_t m_limit;
};

std::string readFile(const std::filesystem::path& path, std::size_t limit = noFileSizeLimit, std::stop_token token = {});
// As readFile, but nullopt when nothing is at `path` (ENOENT, ENOTDIR).
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, std::size_t limit = noFileSizeLimit,
                                             std::stop_token token = {});
// The whole content of an open file from its start, leaving its offset alone
// (pread); `path` only names it in errors.
std::string readWholeFile(int fd, std::size_t limit = noFileSizeLimit, std::stop_token token = {},
                          const std::filesystem::path& path = {});

} // namespace zephra
