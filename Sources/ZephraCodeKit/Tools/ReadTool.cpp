#include "ZephraCodeKit/Tools/ReadTool.h"

#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/FileNameText.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

constexpr std::string_view truncationMark = "… [line truncated]";
constexpr std::size_t truncationMarkLength = 18; // characters

// A failed read counts as the end of the file.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0 ? 0 : count;
    }
}

// Any key present counts, whatever its value.
bool hasKey(const JSONValue& input, std::string_view key)
{
    return input.find(key) != nullptr;
}

std::int64_t atLeastOne(const JSONValue& input, std::string_view key, std::int64_t fallback)
{
    std::int64_t value = fallback;
    if (auto* member = input.find(key)) {
        if (auto number = member->intValue())
            value = *number;
    }
    return std::max<std::int64_t>(value, 1);
}

std::string extensionOf(std::string_view path)
{
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return std::string(name.substr(dot + 1));
}

std::string realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

struct Listing {
    std::string text;
    std::int64_t lastShown = 0;
    bool droppedLine = false;
};

Listing format(const std::vector<std::string>& lines, std::int64_t start)
{
    Listing listing;
    std::size_t remaining = ReadTool::outputBudget;
    std::int64_t number = start;
    for (const auto& line : lines) {
        std::string_view text = line;
        std::size_t characters = text::graphemeCount(text);
        std::string shown;
        if (characters > ReadTool::longestShownLine) {
            shown = std::string(text::graphemePrefix(text, ReadTool::longestShownLine)) + std::string(truncationMark);
            characters = ReadTool::longestShownLine + truncationMarkLength;
        } else {
            shown = line;
        }
        char prefix[32];
        int prefixLength = std::snprintf(prefix, sizeof prefix, "%6lld\t", static_cast<long long>(number));
        // A CR ending the text and the LF after it make one character.
        std::size_t length = static_cast<std::size_t>(prefixLength) + characters + (shown.ends_with('\r') ? 0 : 1);
        if (length > remaining) {
            listing.droppedLine = true;
            break;
        }
        remaining -= length;
        listing.text.append(prefix, static_cast<std::size_t>(prefixLength));
        listing.text += shown;
        listing.text += '\n';
        listing.lastShown = number;
        ++number;
    }
    return listing;
}

} // namespace

std::string ReadTool::description() const
{
    return "Reads a file from disk and returns its lines prefixed with line numbers. Use offset and limit to read a window "
           "of a large file.";
}

JSONValue ReadTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "file_path", JSONValue::object({ { "type", "string" }, { "description", "Absolute path of the file" } }) },
                { "offset", JSONValue::object({ { "type", "integer" }, { "description", "1-based line to start from" } }) },
                { "limit", JSONValue::object({ { "type", "integer" }, { "description", "Maximum number of lines" } }) },
            }) },
        { "required", JSONValue::array({ "file_path" }) },
    });
    return schema;
}

const std::set<std::string, std::less<>>& ReadTool::binaryExtensions()
{
    static const std::set<std::string, std::less<>> extensions { "zip", "gz", "tgz", "tar", "bz2", "xz", "7z", "rar",
        "xlsx", "xls", "parquet", "exe", "dll", "dylib", "so", "o", "a", "bin", "dmg", "iso", "class", "jar", "sqlite",
        "db" };
    return extensions;
}

std::optional<ReadTool::Window> ReadTool::window(const std::string& path, std::int64_t start, std::int64_t limit,
    std::size_t budget, const std::stop_token& token)
{
    // Non-blocking so that a pipe put in the file's place cannot stall the open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    std::int64_t last = start > INT64_MAX - (limit - 1) ? INT64_MAX : start + limit - 1;
    Window window;
    std::size_t cost = 0;
    std::int64_t number = 1;
    std::string current;
    bool currentHasBytes = false;
    auto buffer = std::make_unique<char[]>(readChunk);

    for (;;) {
        // An offset deep into a huge file reads through everything before it.
        checkCancellation(token);
        ssize_t count = readSome(fd.get(), buffer.get(), readChunk);
        if (count == 0)
            break;
        std::size_t size = static_cast<std::size_t>(count);
        std::size_t position = 0;
        while (position < size) {
            bool wanted = number >= start && number <= last;
            auto* newline = static_cast<const char*>(std::memchr(buffer.get() + position, '\n', size - position));
            std::size_t end = newline ? static_cast<std::size_t>(newline - buffer.get()) : size;
            if (end > position) {
                currentHasBytes = true;
                if (wanted && current.size() < bytesRetainedPerLine) {
                    std::size_t take = std::min(end - position, bytesRetainedPerLine - current.size());
                    current.append(buffer.get() + position, take);
                }
            }
            if (!newline) {
                position = size;
                break;
            }
            if (wanted) {
                std::string decoded = utf8::decodeLossy(current);
                cost += std::min(text::graphemeCount(decoded), longestShownLine) + 8;
                window.lines.push_back(std::move(decoded));
                if (number == last || cost > budget) {
                    window.stoppedForBudget = number != last;
                    char extra;
                    bool more = end + 1 < size || readSome(fd.get(), &extra, 1) > 0;
                    if (!more)
                        window.total = number;
                    return window;
                }
            }
            current.clear();
            currentHasBytes = false;
            ++number;
            position = end + 1;
        }
    }
    if (currentHasBytes) {
        if (number >= start && number <= last)
            window.lines.push_back(utf8::decodeLossy(current));
        window.total = number;
    } else {
        window.total = number - 1;
    }
    return window;
}

ToolOutput ReadTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    auto* filePath = input.find("file_path") ? input.find("file_path")->asString() : nullptr;
    if (!filePath)
        return ToolOutput::error("file_path is required");
    std::string path = FileNameText::onDisk(context.resolve(*filePath));
    std::string shownPath = VisibleText::shown(path, VisibleText::fileName);

    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return ToolOutput::error("File does not exist: " + shownPath);
    if (S_ISDIR(info.st_mode))
        return ToolOutput::error(shownPath + " is a directory, not a file. Use ls through Bash to list it.");

    std::string extension = extensionOf(path);
    if (!extension.empty() && binaryExtensions().contains(text::lowercased(extension)))
        return ToolOutput::error("Cannot read binary file type ." + VisibleText::shown(extension, VisibleText::fileName) + ".");

    if (::stat(realPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ToolOutput::error(shownPath + " is not a regular file (a pipe, socket or device), so it cannot be read.");

    if (!hasKey(input, "offset") && !hasKey(input, "limit") && info.st_size > sizeThreshold)
        return ToolOutput::error("File is " + std::to_string(info.st_size / 1024)
            + " KB. Pass offset and limit to read it in parts.");

    std::int64_t start = atLeastOne(input, "offset", 1);
    std::int64_t limit = atLeastOne(input, "limit", defaultLineLimit);
    auto window = ReadTool::window(path, start, limit, outputBudget, token);
    if (!window)
        return ToolOutput::error("Cannot read " + shownPath);
    if (window->total && *window->total == 0) {
        context.readTracker->record(path, ReadState::full);
        return ToolOutput("(file is empty)", false);
    }
    if (window->total && *window->total < start) {
        std::int64_t total = *window->total;
        return ToolOutput::error("offset " + std::to_string(start) + " is past the end of the file (it has "
            + std::to_string(total) + " line" + (total == 1 ? "" : "s") + ").");
    }

    Listing listing = format(window->lines, start);
    bool complete = window->total && listing.lastShown == *window->total;
    context.readTracker->record(path, start < 2 && complete ? ReadState::full : ReadState::partial);
    // A window that ran out of budget is announced even when every line it
    // kept fitted, or the model could take it for the whole file.
    if (listing.droppedLine || (window->stoppedForBudget && !complete)) {
        listing.text += "\n[PARTIAL view: showing lines " + std::to_string(start) + "-"
            + std::to_string(listing.lastShown)
            + (window->total ? " of " + std::to_string(*window->total) : std::string(" (the file has more)"))
            + ". Use offset and limit to continue.]";
    }
    return ToolOutput(std::move(listing.text), false);
}

} // namespace zephra
