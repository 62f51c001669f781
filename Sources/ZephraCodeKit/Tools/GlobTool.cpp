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

#include <sys/stat.h>

namespace zephra {

namespace {

// A kept file; its path lies in one shared text, so that keeping thousands
// of files costs no allocation each.
struct Found {
    std::size_t start;
    std::size_t length;
    std::size_t relativeLength;
    timespec modified;
};

// Files whose date cannot be read sort after every dated file. Asked of the
// open folder, which spares the kernel a walk down the whole path.
timespec modificationTime(const FileWalker::Entry& entry)
{
    struct stat info { };
    int result = entry.folder >= 0 ? ::fstatat(entry.folder, entry.name.data(), &info, 0)
                                   : ::stat(std::string(entry.path).c_str(), &info);
    if (result != 0)
        return { LLONG_MIN, 0 };
    return info.st_mtim;
}

struct NewerFirst {
    const std::string& paths;

    std::string_view path(const Found& found) const { return std::string_view(paths).substr(found.start, found.length); }

    bool operator()(const Found& a, const Found& b) const
    {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec > b.modified.tv_nsec;
        return path(a) < path(b);
    }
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
    std::vector<Found> found;
    std::string paths;
    FileWalker::walk(root, ignoring, context.isReadDenied, [&](const FileWalker::Entry& entry) {
        // Names are matched as the model sees them.
        bool matches = utf8::isValid(entry.relative) ? regex->matches(entry.relative)
                                                         : regex->matches(VisibleText::shown(entry.relative, VisibleText::fileName));
        if (matches) {
            found.push_back({ paths.size(), entry.path.size(), entry.relative.size(), modificationTime(entry) });
            paths += entry.path;
        }
        return true;
    }, token);

    NewerFirst order { paths };
    std::stable_sort(found.begin(), found.end(), order);
    if (found.empty())
        return ToolOutput("No files found matching " + *pattern, false);

    std::string text;
    std::size_t shown = std::min(found.size(), listedLimit);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += '\n';
        auto path = order.path(found[i]);
        text += VisibleText::shown(path.substr(path.size() - found[i].relativeLength), VisibleText::fileName);
    }
    if (found.size() > listedLimit)
        text += "\n\n[Showing the " + std::to_string(listedLimit) + " newest of " + std::to_string(found.size())
            + " files. Use a narrower pattern or path.]";
    return ToolOutput(std::move(text), false);
}

} // namespace zephra
