#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Files attached to a prompt travel inside its text, as a last paragraph of
// "@path" mentions ("@\"path\"" when the path holds white space), which the
// engine resolves when the prompt is sent. No escapes: a double quote inside
// a path is written as it is.
namespace Attachments {

struct Split {
    std::string text;
    std::vector<std::string> paths;
    bool operator==(const Split&) const = default;
};

// One mention of `path`.
std::string mention(std::string_view path);
// The prompt to send: the trimmed text, a blank line and the mentions.
std::string compose(std::string_view text, const std::vector<std::string>& paths);
// A stored prompt as text and attachments: a last paragraph made only of
// mentions separated by spaces becomes the paths.
Split split(std::string_view prompt);
// The chip's two labels: the last path component, and the extension in
// capitals ("ARQUIVO" without one).
std::string name(std::string_view path);
std::string kind(std::string_view path);

} // namespace Attachments

} // namespace zephra
