// Inline Markdown of model text to the views' rich-text subset.
#include "ZephraAppKit/Transcript/InlineMarkdown.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Checks the conversion of model text to the small HTML subset the views draw.
TEST(InlineMarkdown, StylesTheInlineForms)
{
    struct Case {
        const char* source;
        const char* html;
    };
    // A code span escapes its content and hides any delimiters in it, so the `code**` inside bold
    // does not close the bold early. A link title is dropped. An autolink escapes & in both the
    // href and the text. Underscores inside words, asterisks with spaces around them and unclosed
    // markers stay literal. A backslash removes the special meaning of the next character.
    const Case cases[] = {
        { "plain text", "plain text" },
        { "**strong** and *em* and _em_", "<b>strong</b> and <i>em</i> and <i>em</i>" },
        { "~~gone~~", "<s>gone</s>" },
        { "`a < b` then", "<code>a &lt; b</code> then" },
        { "``code with ` tick``", "<code>code with ` tick</code>" },
        { "**bold with `code**` inside**", "<b>bold with <code>code**</code> inside</b>" },
        { "see [the docs](https://x.test/a_b \"title\")", "see <a href=\"https://x.test/a_b\">the docs</a>" },
        { "[**bold** link](https://x.test)", "<a href=\"https://x.test\"><b>bold</b> link</a>" },
        { "<https://x.test/q?a=1&b=2>", "<a href=\"https://x.test/q?a=1&amp;b=2\">https://x.test/q?a=1&amp;b=2</a>" },
        { "snake_case_name stays", "snake_case_name stays" },
        { "2 * 3 * 4", "2 * 3 * 4" },
        { "**unclosed", "**unclosed" },
        { "\\*literal\\*", "*literal*" },
        { "line\nbreak", "line<br>break" },
        { "[not a link] (x)", "[not a link] (x)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(InlineMarkdown::toHTML(c.source), c.html) << c.source;
}

// Raw HTML in model text is escaped, so it shows as text and never as tags.
TEST(InlineMarkdown, ModelTextNeverBecomesMarkup)
{
    EXPECT_EQ(InlineMarkdown::toHTML("<img src=x onerror=1> <b>hi</b>"),
        "&lt;img src=x onerror=1&gt; &lt;b&gt;hi&lt;/b&gt;");
    // A quote in an address cannot close the attribute.
    EXPECT_EQ(InlineMarkdown::toHTML("[x](https://a.test/\"onclick=\")"),
        "<a href=\"https://a.test/&quot;onclick=&quot;\">x</a>");
    // Code spans escape angle brackets as well, so a script tag inside a code span stays text.
    EXPECT_EQ(InlineMarkdown::toHTML("`<script>`"), "<code>&lt;script&gt;</code>");
}

} // namespace
} // namespace zephra
