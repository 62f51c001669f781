#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Walks JSON text as bytes without building a tree, reporting each container
// opening, closing and scalar to a visitor that may stop the walk. It checks
// only that brackets nest and match, that strings end and that a key is
// followed by a colon, so it reads text a full parser refuses; the
// diagnostic-payload reader cuts huge call-stack trees out with it.
namespace zephra::JSONScanner {

struct Event {
    enum class Kind { open, close, value };
    Kind kind = Kind::value;
    char bracket = 0; // open and close: '{' or '['
    // The key of the innermost object, or the key an array sits under; it
    // lives as long as the event.
    std::optional<std::string_view> key;
    std::size_t depth = 0; // open and close: containers around it
    std::size_t offset = 0; // open: index of the bracket
    std::size_t end = 0; // close: index just past the bracket
    std::size_t valueBegin = 0; // value: a string's content (quotes excluded) or a literal's text
    std::size_t valueEnd = 0;
    bool isString = false;
};

enum class Outcome { finished, stopped, malformed };

using Visitor = std::function<bool(const Event&)>;

// Walks bytes [begin, end) of `bytes`; the range must lie inside them.
Outcome scan(std::string_view bytes, std::size_t begin, std::size_t end, std::size_t maxDepth, const Visitor& visitor);
Outcome scan(std::string_view bytes, std::size_t maxDepth, const Visitor& visitor);
// The decoded text of a string's content range; invalid escapes give the raw bytes.
std::string string(std::string_view bytes, std::size_t begin, std::size_t end);

} // namespace zephra::JSONScanner
