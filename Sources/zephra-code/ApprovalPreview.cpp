/*
 * Keeps each tool call the model made in a mutex-guarded queue until the approval for it arrives,
 * then turns an Edit or Write into a bounded line diff. take removes its call under the lock and
 * builds the preview after releasing it, so reading a file never holds up noteCall or clear.
 */
#include "zephra-code/ApprovalPreview.h"

#include "ZephraCodeKit/Agent/AgentLoop.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraTranscriptCore/LineDiff.h"

namespace zephra {

namespace {

// A file larger than this is not read for a preview of its replacement.
constexpr std::size_t previewFileLimit = 1 << 20;

// A pointer into input; null for a missing key or a non-string value.
const std::string* stringMember(const JSONValue& input, std::string_view key)
{
    const JSONValue* member = input.find(key);
    return member ? member->asString() : nullptr;
}

} // namespace

ApprovalPreview::ApprovalPreview(std::filesystem::path project)
    : m_project(std::move(project))
{
}

void ApprovalPreview::noteCall(const std::string& tool, const JSONValue& input)
{
    std::scoped_lock lock(m_mutex);
    m_calls.push_back({ tool, AgentLoop::primaryField(input), input });
}

void ApprovalPreview::clear()
{
    std::scoped_lock lock(m_mutex);
    m_calls.clear();
}

std::string ApprovalPreview::take(const ToolCall& call)
{
    std::optional<Call> found;
    {
        std::scoped_lock lock(m_mutex);
        // The first match in arrival order is taken, so two identical calls are answered one after
        // the other.
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
            if (it->tool == call.tool && it->primary == call.primary) {
                found = std::move(*it);
                m_calls.erase(it);
                break;
            }
        }
    }
    return found ? preview(*found) : std::string();
}

std::string ApprovalPreview::preview(const Call& call) const
{
    const std::string* path = stringMember(call.input, "file_path");
    if (!path)
        return {};
    // An Edit diffs only old_string against new_string, not the whole file.
    if (call.tool == "Edit") {
        const std::string* oldText = stringMember(call.input, "old_string");
        const std::string* newText = stringMember(call.input, "new_string");
        return oldText && newText ? diffText(*oldText, *newText) : std::string();
    }
    if (call.tool == "Write") {
        const std::string* content = stringMember(call.input, "content");
        if (!content)
            return {};
        std::optional<std::string> before;
        try {
            std::filesystem::path file(*path);
            // A relative path is resolved against the project directory.
            before = readFileIfPresent(file.is_absolute() ? file : m_project / file, previewFileLimit);
        } catch (const std::exception&) {
            return "  (the file's present content cannot be read for a preview)\n";
        }
        // An absent file shows every line of the new content as added.
        if (!before)
            return "  (a new file)\n" + diffText("", *content);
        return diffText(*before, *content);
    }
    return {};
}

std::string ApprovalPreview::diffText(std::string_view oldText, std::string_view newText)
{
    auto diff = LineDiff::make(oldText, newText);
    std::string text;
    std::size_t shown = 0;
    std::size_t changed = 0;
    for (const DiffLine& line : diff) {
        if (line.kind == DiffLine::Kind::context)
            continue;
        ++changed;
        // Lines past maximumLines are still counted: 55 changed lines show 40, then "… 15 more
        // changed lines".
        if (shown == maximumLines)
            continue;
        ++shown;
        text += line.kind == DiffLine::Kind::added ? "  + " : "  - ";
        text += VisibleText::shown(line.text, VisibleText::terminalCommand) + "\n";
    }
    if (changed > shown)
        text += "  … " + std::to_string(changed - shown) + " more changed lines\n";
    return text;
}

} // namespace zephra
