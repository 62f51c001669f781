#pragma once

#include <filesystem>
#include <mutex>

namespace zephra {

// The directory in which the shell tool's next command starts, kept between
// calls of one session.
class ShellState {
public:
    explicit ShellState(std::filesystem::path currentDirectory)
        : m_currentDirectory(std::move(currentDirectory))
    {
    }

    std::filesystem::path currentDirectory() const
    {
        std::lock_guard lock(m_mutex);
        return m_currentDirectory;
    }
    void update(std::filesystem::path directory)
    {
        std::lock_guard lock(m_mutex);
        m_currentDirectory = std::move(directory);
    }

private:
    mutable std::mutex m_mutex;
    std::filesystem::path m_currentDirectory;
};

} // namespace zephra
