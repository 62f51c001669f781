#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// What one line of a prose block is. Nothing inline and no nesting is
// recognised: a quoted list item is a quote whose text begins with its marker.
struct MarkdownLine {
    struct Heading {
        int level = 1; // 1 to 6
        std::string text;
        bool operator==(const Heading&) const = default;
    };
    struct Bullet {
        int indent = 0; // nesting level: leading width (tab 2, space 1) / 2
        std::string text;
        bool operator==(const Bullet&) const = default;
    };
    struct Numbered {
        int indent = 0;
        std::string number; // digits with their "." or ")"
        std::string text;
        bool operator==(const Numbered&) const = default;
    };
    struct Quote {
        std::string text;
        bool operator==(const Quote&) const = default;
    };
    struct Paragraph {
        std::string text; // the whole line, unchanged
        bool operator==(const Paragraph&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };
    struct Blank {
        bool operator==(const Blank&) const = default;
    };

    std::variant<Heading, Bullet, Numbered, Quote, Paragraph, Rule, Blank> value;
    bool operator==(const MarkdownLine&) const = default;
};

namespace MarkdownLines {

// One element per line (cut at line feeds only; the empty text is one line).
std::vector<MarkdownLine> parse(std::string_view text);
MarkdownLine line(std::string_view line);

} // namespace MarkdownLines

} // namespace zephra
