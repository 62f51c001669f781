/*
 * Expands a message's file mentions into attached file contents for the model. Each path is
 * resolved against the root, home or project, and skipped when missing or a directory. It must be
 * allowed for Read at both the written and the canonical path. Small UTF-8 text is appended in a
 * file block and recorded as fully read; otherwise a bracketed note points to the Read tool.
 * readPaths reports tracked paths relative to the project.
 */
#include "ZephraCodeKit/Engine/MentionAttachment.h"

#include "ZephraCodeKit/Engine/FileMentions.h"
#include "ZephraCodeKit/Permissions/PathPolicy.h"
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace zephra {

namespace {

std::string resolvedPath(const std::string& written, const std::filesystem::path& project,
    const std::filesystem::path& home)
{
    // With home /home/a, "~/notes.md" becomes /home/a/notes.md, and "src/x" is taken under the
    // project directory.
    if (written.starts_with("/"))
        return HostPath::normalized(written);
    if (written.starts_with("~/"))
        return HostPath::normalized(home.string() + "/" + written.substr(2));
    return HostPath::normalized(project.string() + "/" + written);
}

bool mayRead(const PermissionEngine& permissions, const std::string& path)
{
    // Only allow counts, so a rule that would ask the user is treated as a refusal here.
    return permissions.decide(ToolCall { "Read", path, false }).behavior == PermissionBehavior::allow;
}

// The file's text when it is a small regular file of valid UTF-8 without a
// zero byte. Opened with O_NONBLOCK so a FIFO cannot stall the turn.
std::optional<std::string> smallText(const std::string& realPath)
{
    // The path is already canonical, so O_NOFOLLOW fails the open if it has become a symlink
    // since.
    FileDescriptor file(::open(realPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.valid())
        return std::nullopt;
    struct stat info { };
    // The size is checked before reading, and the same limit is passed to readWholeFile.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || static_cast<std::uint64_t>(info.st_size) > mentionAttachmentLimit)
        return std::nullopt;
    std::string content;
    try {
        content = readWholeFile(file.get(), mentionAttachmentLimit, {}, realPath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (content.find('\0') != std::string::npos || !utf8::isValid(content))
        return std::nullopt;
    return content;
}

std::string projectPrefix(const std::filesystem::path& project)
{
    auto prefix = HostPath::normalized(project.string());
    if (!prefix.ends_with('/'))
        prefix += '/';
    return prefix;
}

} // namespace

std::string attachMentions(std::string_view text, const std::filesystem::path& projectDirectory,
    const std::filesystem::path& homeDirectory, const PermissionEngine& permissions, ReadTracker& readTracker)
{
    auto prefix = projectPrefix(projectDirectory);
    std::vector<std::string> parts;
    for (const auto& mention : FileMentions::find(text)) {
        auto path = resolvedPath(mention.path, projectDirectory, homeDirectory);
        struct stat info { };
        // A mention that names nothing, or a directory, is left in the text with no note.
        if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;

        auto real = PathPolicy::canonical(path);
        // Requiring both paths makes a link inside an allowed area still need permission for its
        // target.
        if (!mayRead(permissions, path) || (real != path && !mayRead(permissions, real))) {
            parts.push_back("[" + mention.token
                + " not attached: reading it needs permission. Use the Read tool if you need it.]");
            continue;
        }
        auto content = smallText(real);
        if (!content) {
            parts.push_back("[" + mention.token
                + " not attached: it is not a small text file. Use the Read tool if you need it.]");
            continue;
        }
        // Inside the project the path is shown relative: with project /p, /p/src/a.c shows as
        // src/a.c.
        auto shown = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
        std::string part = "<file path=\"" + shown + "\">\n" + *content;
        if (!content->ends_with('\n'))
            part += '\n';
        part += "</file>";
        parts.push_back(std::move(part));
        // The tracker records the resolved written path, not the canonical one.
        readTracker.record(path, ReadState::full);
    }
    // The message is returned unchanged when no mention produced a block or a note.
    if (parts.empty())
        return std::string(text);

    std::string result(text);
    result += "\n\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += "\n\n";
        result += parts[i];
    }
    return result;
}

std::vector<std::string> readPaths(const std::filesystem::path& projectDirectory, const ReadTracker& readTracker)
{
    auto prefix = projectPrefix(projectDirectory);
    std::vector<std::string> result;
    for (auto& path : readTracker.paths()) {
        auto normalized = HostPath::normalized(path);
        // Tracked paths outside the project stay absolute.
        result.push_back(normalized.starts_with(prefix) ? normalized.substr(prefix.size()) : std::move(normalized));
    }
    return result;
}

} // namespace zephra
