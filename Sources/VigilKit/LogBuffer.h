#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The app's newest log lines, stamped and clipped, saved now and then to a
// JSON file so that the next run can attach them to a crash of this one.
// Lines are cleared of secrets as they are added. Thread-safe; file work is
// serialised by the owner (the collector's log queue).
class LogBuffer {
public:
    LogBuffer(std::size_t capacity, std::optional<std::filesystem::path> file);

    void append(std::string_view text);
    std::vector<std::string> snapshot() const;
    // The lines the previous run left in the file, read once per process,
    // before this run first writes the file.
    std::vector<std::string> previousRun();
    // Forgets the current and previous lines and deletes the file.
    void clear();
    // Writes the lines when they changed since the last save or clear.
    void flushToDisk();

    std::size_t capacity() const { return m_capacity; }
    const std::optional<std::filesystem::path>& file() const { return m_file; }

private:
    std::vector<std::string> loadPrevious();
    std::vector<std::string> orderedLines() const; // under m_lock

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines; // a ring once full: m_head is the oldest
    std::size_t m_head = 0;
    std::uint64_t m_generation = 0;
    std::optional<std::uint64_t> m_written;
    const std::size_t m_capacity;
    const std::optional<std::filesystem::path> m_file;
    std::mutex m_previousLock;
    std::optional<std::vector<std::string>> m_previous;
};

} // namespace zephra
