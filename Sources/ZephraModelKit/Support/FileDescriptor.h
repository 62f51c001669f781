#pragma once

#include <string_view>

// Owns one file descriptor and closes it when dropped. Move-only.
namespace zephra {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held (errors ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now and returns close()'s result, for callers that must see a
    // late write error; 0 when nothing was held.
    int close() noexcept;

private:
    int m_fd = -1;
};

// Writes every byte, again after an interrupted call. False when a write
// fails (errno says why) or writes nothing (errno is then 0). Safe in a
// signal handler: it makes no call but write().
bool writeAll(int fd, std::string_view bytes) noexcept;

} // namespace zephra
