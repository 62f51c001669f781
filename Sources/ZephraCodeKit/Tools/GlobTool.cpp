#include "ZephraCodeKit/Tools/GlobTool.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/FileNameText.h"
#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraCodeKit/Search/GlobPattern.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace zephra {

namespace {

// Files whose date cannot be read sort after every dated file. Only matches
// are asked, for their date alone, and of the open folder, which spares the
// kernel a walk down the whole path.
timespec modificationTime(const FileWalker::Entry& entry)
{
    struct statx info { };
    int result = entry.folder >= 0 ? ::statx(entry.folder, entry.name.data(), 0, STATX_MTIME, &info)
                                   : ::statx(AT_FDCWD, std::string(entry.path).c_str(), 0, STATX_MTIME, &info);
    if (result != 0 || !(info.stx_mask & STATX_MTIME))
        return { LLONG_MIN, 0 };
    return { static_cast<time_t>(info.stx_mtime.tv_sec), static_cast<long>(info.stx_mtime.tv_nsec) };
}

// Newest first; equal dates by path. Every file is met once, so the order is
// total.
bool newer(const timespec& a, std::string_view aPath, const timespec& b, std::string_view bPath)
{
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec > b.tv_sec;
    if (a.tv_nsec != b.tv_nsec)
        return a.tv_nsec > b.tv_nsec;
    return aPath < bPath;
}

// The newest matches met so far, at most `limit`, and how many matches there
// were: a walk of a huge tree keeps only what it will list, in a heap with
// the oldest kept on top.
class NewestFiles {
    struct File {
        timespec modified;
        std::string relative;
    };
    // Orders indices into the kept files, newest first.
    struct Order {
        const std::vector<File>* kept;
        bool operator()(std::size_t a, std::size_t b) const
        {
            const File& first = (*kept)[a];
            const File& second = (*kept)[b];
            return newer(first.modified, first.relative, second.modified, second.relative);
        }
    };

public:
    explicit NewestFiles(std::size_t limit)
        : m_limit(limit)
    {
    }

    void add(std::string_view relative, timespec modified)
    {
        ++m_count;
        if (m_kept.size() < m_limit) {
            m_kept.push_back({ modified, std::string(relative) });
            m_heap.push_back(m_kept.size() - 1);
            std::push_heap(m_heap.begin(), m_heap.end(), order());
            return;
        }
        if (m_limit == 0)
            return;
        const File& oldest = m_kept[m_heap.front()];
        if (!newer(modified, relative, oldest.modified, oldest.relative))
            return;
        std::pop_heap(m_heap.begin(), m_heap.end(), order());
        File& reused = m_kept[m_heap.back()];
        reused.modified = modified;
        reused.relative.assign(relative);
        std::push_heap(m_heap.begin(), m_heap.end(), order());
    }

    std::size_t count() const { return m_count; }

    // The kept paths, newest first.
    std::vector<std::string_view> listed()
    {
        std::sort(m_heap.begin(), m_heap.end(), order());
        std::vector<std::string_view> result;
        result.reserve(m_heap.size());
        for (std::size_t index : m_heap)
            result.push_back(m_kept[index].relative);
        return result;
    }

private:
    Order order() const { return { &m_kept }; }

    std::size_t m_limit;
    std::size_t m_count = 0;
    std::vector<File> m_kept;
    std::vector<std::size_t> m_heap; // indices into m_kept
};

} // namespace

std::string GlobTool::description() const
{
    return "Finds files by glob pattern (for example **/*.ts). Results are sorted by modification time, newest first. "
           "Skips dependency and build folders (node_modules, .build, dist, build, …) unless the pattern or path names "
           "one.";
}

JSONValue GlobTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "pattern",
                    JSONValue::object({ { "type", "string" }, { "description", "Glob pattern, relative to the search directory" } }) },
                { "path",
                    JSONValue::object({ { "type", "string" }, { "description", "Directory to search; defaults to the working directory" } }) },
            }) },
        { "required", JSONValue::array({ "pattern" }) },
    });
    return schema;
}

ToolOutput GlobTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    auto* patternMember = input.find("pattern");
    auto* pattern = patternMember ? patternMember->asString() : nullptr;
    if (!pattern)
        return ToolOutput::error("pattern is required");
    auto regex = Glob::matcher(*pattern);
    if (!regex)
        return ToolOutput::error("Invalid glob pattern: " + *pattern);

    auto* pathMember = input.find("path");
    auto* pathText = pathMember ? pathMember->asString() : nullptr;
    std::string root = pathText ? FileNameText::onDisk(context.resolve(*pathText)) : context.workingDirectory.string();
    struct stat info { };
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return ToolOutput::error("Directory does not exist: " + VisibleText::shown(root, VisibleText::fileName));

    auto ignoring = FileWalker::skipped({ *pattern, pathText ? *pathText : std::string() });
    NewestFiles newest(listedLimit);
    FileWalker::walk(root, ignoring, context.isReadDenied, [&](const FileWalker::Entry& entry) {
        // Names are matched as the model sees them.
        bool matches = utf8::isValid(entry.relative) ? regex->matches(entry.relative)
                                                     : regex->matches(VisibleText::shown(entry.relative, VisibleText::fileName));
        if (matches)
            newest.add(entry.relative, modificationTime(entry));
        return true;
    }, token);

    if (newest.count() == 0)
        return ToolOutput("No files found matching " + *pattern, false);
    std::string text;
    for (auto path : newest.listed()) {
        if (!text.empty())
            text += '\n';
        text += VisibleText::shown(path, VisibleText::fileName);
    }
    if (newest.count() > listedLimit)
        text += "\n\n[Showing the " + std::to_string(listedLimit) + " newest of " + std::to_string(newest.count())
            + " files. Use a narrower pattern or path.]";
    return ToolOutput(std::move(text), false);
}

} // namespace zephra
