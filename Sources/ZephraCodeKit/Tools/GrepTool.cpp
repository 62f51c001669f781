#include "ZephraCodeKit/Tools/GrepTool.h"

#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/UTF8.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/FileNameText.h"
#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraCodeKit/Search/GlobPattern.h"
#include "ZephraCodeKit/Search/GrepMatcher.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

enum class OutputMode { filesWithMatches, content, count };

constexpr std::string_view truncationMark = "… [line truncated]";

// Files that are searched ahead of the one being reported, at most.
constexpr std::size_t readAhead = 512;

struct Request {
    std::string pattern;
    OutputMode mode = OutputMode::filesWithMatches;
    std::size_t headLimit = 1000;
};

// Output lines, each followed by "\n", kept in pieces that are joined once at
// the end (growing one large text would copy it again and again). Line ends
// are kept apart because a file name may itself hold a line feed.
struct OutputLines {
    std::vector<std::string> pieces;
    std::vector<std::size_t> ends; // offsets into the joined pieces
    std::size_t length = 0;

    std::size_t size() const { return ends.size(); }

    // The piece that the next line is written into.
    std::string& open()
    {
        if (pieces.empty() || pieces.back().size() > (1u << 16))
            pieces.emplace_back();
        return pieces.back();
    }
    // Call after writing a line into `open()`.
    void finishLine()
    {
        pieces.back() += '\n';
        ++length;
        ends.push_back(length);
    }
    void appendLine(std::string_view text)
    {
        open() += text;
        length += text.size();
        finishLine();
    }
    void append(OutputLines&& other)
    {
        for (auto end : other.ends)
            ends.push_back(length + end);
        length += other.length;
        for (auto& piece : other.pieces)
            pieces.push_back(std::move(piece));
    }
    // The first `count` lines joined with "\n".
    std::string joined(std::size_t count) const
    {
        count = std::min(count, ends.size());
        if (count == 0)
            return {};
        std::size_t wanted = ends[count - 1] - 1;
        std::string text;
        text.reserve(wanted);
        for (const auto& piece : pieces) {
            if (text.size() >= wanted)
                break;
            text.append(piece, 0, wanted - text.size());
        }
        return text;
    }
};

struct FileResult {
    std::size_t count = 0;
    OutputLines lines; // "content" only, at most head limit + 1
    std::size_t undecided = 0; // lines past the expression limits
};

void appendNumber(std::string& text, std::size_t number)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

OutputMode outputMode(const JSONValue& input)
{
    auto* member = input.find("output_mode");
    auto* text = member ? member->asString() : nullptr;
    if (text && *text == "content")
        return OutputMode::content;
    if (text && *text == "count")
        return OutputMode::count;
    return OutputMode::filesWithMatches;
}

std::size_t headLimit(const JSONValue& input)
{
    auto* member = input.find("head_limit");
    auto value = member ? member->intValue() : std::nullopt;
    if (!value || *value < 1)
        return static_cast<std::size_t>(GrepTool::defaultHeadLimit);
    return static_cast<std::size_t>(*value);
}

const std::string* stringMember(const JSONValue& input, std::string_view key)
{
    auto* member = input.find(key);
    return member ? member->asString() : nullptr;
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void appendShownLine(std::string& text, std::string_view raw)
{
    // An ASCII line has one character per byte (it holds no CR LF pair).
    if (isASCII(raw)) {
        if (raw.size() <= GrepTool::longestShownLine) {
            text += raw;
        } else {
            text += raw.substr(0, GrepTool::longestShownLine);
            text += truncationMark;
        }
        return;
    }
    std::string decoded = utf8::decodeLossy(raw);
    if (text::graphemeCount(decoded) <= GrepTool::longestShownLine) {
        text += decoded;
        return;
    }
    text += text::graphemePrefix(decoded, GrepTool::longestShownLine);
    text += truncationMark;
}

// Grows as needed and is never cleared, so reading costs no zero filling.
class ReadBuffer {
public:
    // Keeps the first `kept` bytes.
    char* reserve(std::size_t size, std::size_t kept = 0)
    {
        if (size > m_capacity) {
            auto larger = std::make_unique_for_overwrite<char[]>(size);
            if (kept > 0)
                std::memcpy(larger.get(), m_data.get(), kept);
            m_data = std::move(larger);
            m_capacity = size;
        }
        return m_data.get();
    }
    // Big buffers are not kept alive between files.
    void trim()
    {
        if (m_capacity > (1u << 20)) {
            m_data.reset();
            m_capacity = 0;
        }
    }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
};

// The whole file when it is a regular file of at most the size limit and not
// binary. Never reads past one byte over the limit, and opens without
// blocking so that a pipe or device is never read.
std::optional<std::string_view> readSearchable(const std::string& path, ReadBuffer& buffer)
{
    FileDescriptor owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!owned.valid())
        return std::nullopt;
    int fd = owned.get();
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > GrepTool::largestFile)
        return std::nullopt;
    // One byte more than the size tells a file that grew while it was read.
    std::size_t cap = static_cast<std::size_t>(GrepTool::largestFile) + 1;
    std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, cap);
    char* data = buffer.reserve(wanted);
    std::size_t filled = 0;
    for (;;) {
        if (filled == wanted) {
            if (wanted == cap)
                break;
            // The file grew while it was read.
            wanted = std::min(cap, wanted * 2);
            data = buffer.reserve(wanted, filled);
        }
        ssize_t count = ::read(fd, data + filled, wanted - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
        // Having the whole known size and no byte more means the end was
        // reached; asking again would only cost a system call.
        if (filled == static_cast<std::size_t>(info.st_size) && filled < wanted)
            break;
    }
    if (filled > static_cast<std::size_t>(GrepTool::largestFile))
        return std::nullopt;
    if (std::memchr(data, 0, std::min(filled, GrepTool::binarySniffWindow)))
        return std::nullopt;
    return std::string_view(data, filled);
}

class Search {
public:
    Search(const GrepMatcher& matcher, const Request& request, const std::vector<std::string>& files,
        std::vector<std::string> displayNames, std::stop_token token)
        : m_matcher(matcher)
        , m_token(std::move(token))
        , m_request(request)
        , m_files(files)
        , m_names(std::move(displayNames))
        , m_slots(files.size())
        , m_done(std::make_unique<std::atomic<bool>[]>(files.size()))
    {
    }

    // Lines of the reported files that no search could decide.
    std::size_t undecidedLines() const { return m_undecided; }

    // Files in order until the output holds more lines than the head limit.
    OutputLines run(std::size_t workers, const std::stop_token& token)
    {
        workers = std::min(workers, m_files.size());
        if (workers <= 1)
            return collect(token, [&](std::size_t index) { return searchOne(index, m_inlineScratch); });

        std::optional<OutputLines> results;
        {
            TaskScope group({ .parent = token });
            for (std::size_t i = 0; i < workers; ++i)
                group.spawn([this](std::stop_token workerToken) { work(workerToken); });
            try {
                results = collect(token, [&](std::size_t index) { return awaitSlot(index); });
            } catch (...) {
                finish();
                group.requestStop();
                group.wait();
                throw;
            }
            finish();
            group.wait();
        }
        return std::move(*results);
    }

private:
    template<typename Produce>
    OutputLines collect(const std::stop_token& token, Produce produce)
    {
        OutputLines results;
        for (std::size_t index = 0; index < m_files.size(); ++index) {
            checkCancellation(token);
            if (results.size() > m_request.headLimit)
                break;
            std::optional<FileResult> result = produce(index);
            if (result)
                m_undecided += result->undecided;
            if (!result || result->count == 0)
                continue;
            switch (m_request.mode) {
            case OutputMode::content:
                results.append(std::move(result->lines));
                break;
            case OutputMode::count: {
                std::string line = m_names[index] + ":";
                appendNumber(line, result->count);
                results.appendLine(line);
                break;
            }
            case OutputMode::filesWithMatches:
                results.appendLine(m_names[index]);
                break;
            }
        }
        // A search cut short by cancellation is never reported.
        checkCancellation(token);
        return results;
    }

    std::optional<FileResult> searchOne(std::size_t index, GrepMatcher::ScratchPointer& scratch)
    {
        if (!scratch)
            scratch = m_matcher.makeScratch(m_token);
        thread_local ReadBuffer buffer;
        auto content = readSearchable(m_files[index], buffer);
        if (!content)
            return std::nullopt;
        FileResult result;
        std::size_t undecidedBefore = GrepMatcher::undecidedLines(*scratch);
        bool numbered = m_request.mode == OutputMode::content;
        std::size_t keep = m_request.headLimit + 1;
        m_matcher.forEachMatchingLine(*content, *scratch, numbered, [&](std::size_t number, std::string_view line) {
            ++result.count;
            if (m_request.mode == OutputMode::content && result.lines.size() < keep) {
                auto& text = result.lines.open();
                std::size_t before = text.size();
                text += m_names[index];
                text += ':';
                appendNumber(text, number);
                text += ':';
                appendShownLine(text, line);
                result.lines.length += text.size() - before;
                result.lines.finishLine();
            }
            // A file's presence is all the default mode needs.
            return m_request.mode != OutputMode::filesWithMatches;
        });
        buffer.trim();
        result.undecided = GrepMatcher::undecidedLines(*scratch) - undecidedBefore;
        return result;
    }

    // Workers take files in order without a lock and publish each result in
    // its own slot; they never run more than `readAhead` files ahead of the
    // one being reported, which bounds the results held in memory.
    void work(const std::stop_token& token)
    {
        GrepMatcher::ScratchPointer scratch;
        for (;;) {
            if (m_stopped.load(std::memory_order_acquire))
                return;
            std::size_t index = m_claimed.fetch_add(1);
            if (index >= m_files.size())
                return;
            for (std::size_t reported = m_reported.load(); index >= reported + readAhead; reported = m_reported.load()) {
                if (m_stopped.load(std::memory_order_acquire))
                    return;
                m_reported.wait(reported);
            }
            std::optional<FileResult> result;
            if (!token.stop_requested()) {
                try {
                    result = searchOne(index, scratch);
                } catch (...) {
                    // A file that cannot be searched is passed over.
                }
            }
            m_slots[index] = std::move(result);
            m_done[index].store(true, std::memory_order_release);
            m_done[index].notify_one();
        }
    }

    std::optional<FileResult> awaitSlot(std::size_t index)
    {
        m_reported.store(index);
        m_reported.notify_all();
        m_done[index].wait(false, std::memory_order_acquire);
        return std::move(m_slots[index]);
    }

    void finish()
    {
        m_stopped.store(true, std::memory_order_release);
        // Wakes workers waiting for the reported file to move on.
        m_reported.store(std::numeric_limits<std::size_t>::max() / 2);
        m_reported.notify_all();
    }

    const GrepMatcher& m_matcher;
    std::stop_token m_token;
    const Request& m_request;
    const std::vector<std::string>& m_files;
    std::vector<std::string> m_names;
    GrepMatcher::ScratchPointer m_inlineScratch;

    std::vector<std::optional<FileResult>> m_slots;
    std::unique_ptr<std::atomic<bool>[]> m_done;
    std::atomic<std::size_t> m_claimed = 0;
    std::atomic<std::size_t> m_reported = 0;
    std::atomic<bool> m_stopped = false;
    std::size_t m_undecided = 0;
};

std::vector<std::string> candidateFiles(const std::string& root, bool rootIsFolder, const std::string* pathText,
    const std::string* globText, const ToolContext& context, const std::stop_token& token)
{
    std::vector<std::string> files;
    if (rootIsFolder) {
        auto ignoring = FileWalker::skipped({ pathText ? *pathText : std::string(), globText ? *globText : std::string() });
        FileWalker::walk(root, ignoring, context.isReadDenied, [&](const FileWalker::Entry& entry) {
            files.emplace_back(entry.path);
            return true;
        }, token);
    } else {
        files.push_back(root);
    }
    if (!globText)
        return files;

    std::string glob = globText->find('/') == std::string::npos ? "**/" + *globText : *globText;
    auto regex = Glob::matcher(glob);
    if (!regex)
        return files;
    std::string base = rootIsFolder ? root : std::filesystem::path(root).parent_path().string();
    if (!base.ends_with('/'))
        base += '/';
    std::erase_if(files, [&](const std::string& file) {
        std::string_view relative = file;
        if (relative.starts_with(base))
            relative.remove_prefix(base.size());
        return !(utf8::isValid(relative) ? regex->matches(relative) : regex->matches(VisibleText::shown(relative, VisibleText::fileName)));
    });
    return files;
}

} // namespace

GrepTool::GrepTool(std::size_t workers)
    : m_workers(std::max<std::size_t>(workers, 1))
{
}

std::size_t GrepTool::defaultWorkers()
{
    // Several read-only calls may run at once; a few threads each is plenty.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

std::string GrepTool::description() const
{
    return "Searches file contents with a regular expression. output_mode: files_with_matches (default), content, or "
           "count. Skips dependency and build folders (node_modules, .build, dist, build, …) unless the path or glob names "
           "one, and files over 10 MB.";
}

JSONValue GrepTool::inputSchema() const
{
    auto property = [](std::string_view type, std::string_view description) {
        return JSONValue::object({ { "type", type }, { "description", description } });
    };
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "pattern", property("string", "Regular expression") },
                { "path", property("string", "File or directory to search") },
                { "glob", property("string", "Only search files matching this glob") },
                { "output_mode",
                    JSONValue::object({ { "type", "string" },
                        { "enum", JSONValue::array({ "files_with_matches", "content", "count" }) } }) },
                { "-i", property("boolean", "Case-insensitive") },
                { "head_limit", property("integer", "Maximum number of output lines (default 1000)") },
            }) },
        { "required", JSONValue::array({ "pattern" }) },
    });
    return schema;
}

ToolOutput GrepTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    auto* pattern = stringMember(input, "pattern");
    if (!pattern)
        return ToolOutput::error("pattern is required");
    auto* caseMember = input.find("-i");
    bool caseInsensitive = caseMember && caseMember->boolValue() == true;
    std::optional<GrepMatcher> matcher;
    try {
        matcher.emplace(*pattern, caseInsensitive);
    } catch (const RegexError&) {
        return ToolOutput::error("Invalid regex: " + *pattern);
    }

    auto* pathText = stringMember(input, "path");
    std::string root = pathText ? FileNameText::onDisk(context.resolve(*pathText)) : context.workingDirectory.string();
    struct stat info { };
    if (::stat(root.c_str(), &info) != 0)
        return ToolOutput::error("Path does not exist: " + VisibleText::shown(root, VisibleText::fileName));
    bool rootIsFolder = S_ISDIR(info.st_mode);

    auto files = candidateFiles(root, rootIsFolder, pathText, stringMember(input, "glob"), context, token);
    checkCancellation(token);
    std::sort(files.begin(), files.end());

    Request request { *pattern, outputMode(input), headLimit(input) };
    std::vector<std::string> names;
    names.reserve(files.size());
    for (auto& file : files)
        names.push_back(VisibleText::shown(FileWalker::display(file, context.workingDirectory), VisibleText::fileName));
    Search search(*matcher, request, files, std::move(names), token);
    auto results = search.run(m_workers, token);

    // Lines the expression could not decide in time are said, never hidden.
    std::string undecided;
    if (auto count = search.undecidedLines(); count > 0)
        undecided = "\n\n[" + std::to_string(count) + (count == 1 ? " line was" : " lines were")
            + " not searched: the pattern needs too much backtracking there. Simplify the pattern.]";
    if (results.size() == 0)
        return ToolOutput("No matches found for " + *pattern + undecided, false);
    std::string text = results.joined(request.headLimit);
    if (results.size() > request.headLimit)
        text += "\n\n[Results cut at " + std::to_string(request.headLimit)
            + " lines. Narrow the pattern, path or glob, or raise head_limit.]";
    return ToolOutput(std::move(text) + undecided, false);
}

} // namespace zephra
