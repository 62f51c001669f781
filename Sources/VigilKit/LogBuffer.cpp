/*
 * Keeps log lines in a fixed-size ring under m_lock and counts every change in m_generation.
 * flushToDisk compares that count with the generation last written, so unchanged lines are not
 * rewritten. The previous run's file is read lazily under its own lock and cached in m_previous,
 * and flushToDisk reads it first so that this run's write cannot hide it. clear resets both and
 * removes the file.
 */
#include "VigilKit/LogBuffer.h"

#include "VigilKit/SecretRedaction.h"
#include "VigilKit/VigilReport.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include <system_error>

namespace zephra {

LogBuffer::LogBuffer(std::size_t capacity, std::optional<std::filesystem::path> file)
    : m_capacity(capacity)
    , m_file(std::move(file))
{
}

void LogBuffer::append(std::string_view text)
{
    // Stamping, redaction and clipping run before the lock is taken, so this string work does not
    // hold up other appenders.
    std::string line = VigilReport::timestampStyle(Date::now());
    line += ' ';
    line += text;
    line = clipped(redactSecrets(line), VigilReport::maxLineUnits);
    std::lock_guard guard(m_lock);
    if (m_capacity == 0) {
        ++m_generation;
        return;
    }
    if (m_lines.size() < m_capacity) {
        m_lines.push_back(std::move(line));
    } else {
        // Once the ring is full, the oldest line at m_head is overwritten and m_head moves on.
        // With capacity 3, lines a,b,c,d leave d,b,c with m_head 1, which reads back as b,c,d.
        m_lines[m_head] = std::move(line);
        m_head = (m_head + 1) % m_capacity;
    }
    ++m_generation;
}

std::vector<std::string> LogBuffer::orderedLines() const
{
    std::vector<std::string> lines;
    lines.reserve(m_lines.size());
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        lines.push_back(m_lines[(m_head + i) % m_lines.size()]);
    return lines;
}

std::vector<std::string> LogBuffer::snapshot() const
{
    std::lock_guard guard(m_lock);
    return orderedLines();
}

std::vector<std::string> LogBuffer::loadPrevious()
{
    std::lock_guard guard(m_previousLock);
    if (m_previous)
        return *m_previous;
    std::vector<std::string> lines;
    if (m_file) {
        try {
            if (auto bytes = readFileIfPresent(*m_file, 16 * 1024 * 1024)) {
                auto value = JSONValue::parse(*bytes);
                if (auto* array = value.asArray()) {
                    for (const auto& element : *array) {
                        // A file that is not wholly an array of strings, or that fails to read or
                        // parse, gives no previous lines rather than a partial list.
                        if (!element.asString()) {
                            lines.clear();
                            break;
                        }
                        lines.push_back(*element.asString());
                    }
                }
            }
        } catch (const std::exception&) {
            lines.clear();
        }
    }
    m_previous = lines;
    return lines;
}

std::vector<std::string> LogBuffer::previousRun()
{
    return loadPrevious();
}

void LogBuffer::flushToDisk()
{
    if (!m_file)
        return;
    // The previous run's lines are cached before the first write replaces the file.
    loadPrevious();
    std::vector<std::string> lines;
    std::uint64_t generation;
    {
        std::lock_guard guard(m_lock);
        lines = orderedLines();
        generation = m_generation;
    }
    {
        std::lock_guard guard(m_lock);
        // The write is skipped when this generation is already on disk, including right after
        // clear.
        if (m_written && *m_written == generation)
            return;
    }
    JSONWriter out;
    out.beginArray();
    for (const auto& line : lines)
        out.string(line);
    out.endArray();
    std::error_code ignored;
    std::filesystem::create_directories(m_file->parent_path(), ignored);
    try {
        // On failure m_written keeps its old value, so the next flush tries again.
        writeFileAtomically(*m_file, out.text(), 0600);
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard guard(m_lock);
    m_written = generation;
}

void LogBuffer::clear()
{
    {
        std::lock_guard guard(m_lock);
        m_lines.clear();
        m_head = 0;
        ++m_generation;
        // Marking the cleared state as written keeps a later flush from recreating the file as an
        // empty array.
        m_written = m_generation;
    }
    {
        std::lock_guard guard(m_previousLock);
        m_previous = std::vector<std::string> {};
    }
    if (m_file) {
        std::error_code ignored;
        std::filesystem::remove(*m_file, ignored);
    }
}

} // namespace zephra
