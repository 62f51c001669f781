#include "ZephraModelKit/Support/HostPath.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra::HostPath {

namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator, std::size_t maxPieces)
{
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < maxPieces) {
        auto at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    pieces.push_back(text);
    return pieces;
}

// The parts of `rest` between slashes, without empty and "." parts, with
// ".." applied (never above the start).
template<typename Parts>
void appendParts(std::string_view rest, Parts& parts)
{
    while (!rest.empty()) {
        auto at = rest.find('/');
        std::string_view piece = rest.substr(0, at);
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.emplace_back(piece);
    }
}

} // namespace

Components components(std::string_view path, Style style)
{
    Components result;
    std::string_view rest = path;
    if (style == Style::windows && path.starts_with("//")) {
        auto pieces = splitKeepingEmpty(path.substr(2), '/', 3);
        result.root = "//";
        result.root += pieces[0];
        if (pieces.size() > 1) {
            result.root += "/";
            result.root += pieces[1];
        }
        rest = pieces.size() > 2 ? pieces[2] : std::string_view();
    } else if (style == Style::windows && path.size() >= 2 && path[1] == ':') {
        result.root = std::string(path.substr(0, 2)) + "/";
        rest = path.substr(2);
    } else {
        result.root = path.starts_with("/") ? "/" : "";
    }

    appendParts(rest, result.parts);
    return result;
}

std::string joined(std::string_view root, const std::vector<std::string>& parts)
{
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            body += '/';
        body += parts[i];
    }
    if (root.starts_with("//"))
        return body.empty() ? std::string(root) : std::string(root) + "/" + body;
    return std::string(root) + body;
}

std::string normalized(std::string_view path, Style style)
{
    if (style == Style::windows) {
        auto split = components(path, style);
        return joined(split.root, split.parts);
    }
    // The common case, on every permission check: no part is copied.
    std::vector<std::string_view> parts;
    appendParts(path, parts);
    bool absolute = path.starts_with('/');
    std::string result;
    result.reserve(path.size() + 1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (absolute || i > 0)
            result += '/';
        result += parts[i];
    }
    if (absolute && result.empty())
        result = "/";
    return result;
}

bool hasPrefix(std::string_view path, std::string_view root, Style style)
{
    std::string p(path);
    std::string r(root);
    if (style == Style::windows) {
        p = text::lowercased(p);
        r = text::lowercased(r);
    }
    if (r == "/")
        return p.starts_with("/");
    if (r.ends_with("/"))
        r.pop_back();
    return p == r || p.starts_with(r + "/");
}

} // namespace zephra::HostPath
