#include "Peers/HTMLTextReference.h"
#include "ZephraCodeKit/Search/HTMLText.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <gtest/gtest.h>

#include <random>

namespace zephra {
namespace {

namespace reference = testing::htmltext;

struct Case {
    const char* html;
    const char* text;
};

TEST(HTMLText, ConvertsAsDescribed)
{
    const Case cases[] = {
        { "<html><head><title> A &amp; B </title></head><body><p>Hi</p></body></html>", "Title: A & B\n\nHi" },
        { "<p>no title</p>", "no title" },
        { "x<H2 class=x>Intro</h2>y", "x\n\n## Intro\n\ny" },
        { "<h2>a</h3>", "a" },
        { "<a href='/doc'>the <b>docs</b></a>", "[the docs](/doc)" },
        { "<ul><li>one<li>two</ul>", "- one\n- two" },
        { "a<br>b<br/>c", "a\nb\nc" },
        { "<p>x</p><p>y</p>", "x\n\ny" },
        { "&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80" },
        { "a&#xD800;b&#99999999999;c&#X41;", "abc&#X41;" },
        { "&lt;b&gt;", "<b>" },
        { "&amp;lt; &amp;#65;", "&lt; &#65;" },
        { "&nbsp;&nbsp;x", "x" },
        { "<script>var a = '<p>';</script><style>p{}</style><!-- note -->kept", "kept" },
        { "<title>T</title><p>body</p>", "Title: T\n\nT\nbody" },
        { "<script>never closed <p>text", "never closed\ntext" },
        { "<a name=x>anchor</a> <a href=\"\">empty</a>", "anchor empty" },
        { "&mdash; &copy;", "&mdash; &copy;" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTMLText::convert(c.html), c.text) << c.html;
        EXPECT_EQ(reference::convert(c.html), c.text) << "reference: " << c.html;
    }
}

// Pages built from the pieces real pages are made of, with the odd cases a
// regular expression treats in its own way: unclosed elements, upper case,
// "<header>" (which starts like "<head"), links whose href holds ">", letters
// whose case folding is ASCII.
std::string randomPage(std::mt19937& random)
{
    static const std::vector<std::string> pieces = {
        "<p>", "</p>", "<div class=\"c\">", "</div>", "<P>", "</P>", "<br>", "<BR />", "<br\t/>", "<li>", "<ul>",
        "</ul>", "<ol start=2>", "</ol>", "<h1>", "</h1>", "<h2 id=x>", "</h2>", "</h3>", "<H3>", "</H3>",
        "<a href=\"/x\">", "<a class=y href='http://e.com/?q=1&amp;r=2'>", "<A\nHREF = \"u\">", "<a href=\"a>b\">",
        "<a  href=x>", "<a\xC2\xA0href=\"nb\">", "</a>", "</A>", "<script>", "</script>", "<SCRIPT type=x>", "</Script>",
        "<style>", "</style>", "<svg>", "</svg>", "<noscript>", "</noscript>", "<head>", "</head>", "<header>",
        "</header>", "<title>", "</title>", "<!--", "-->", "<!-- c -->", "<b>", "</b>", "<table>", "<tr>", "</tr>",
        "</table>", "<pre>", "</pre>", "<link rel=x>", "<main>", "</main>", "<nav>", "</nav>", "<blockquote>",
        "</blockquote>", "<section>", "</section>", "<article>", "</article>", "<footer>", "</footer>", "<img src=x>",
        "<>", "<", ">", "&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&apos;", "&nbsp;", "&#65;", "&#x263A;", "&#xD800;",
        "&#12ab;", "&#X41;", "&mdash;", "&", "text", "more words", "  ", "\t", "\n", "\n\n\n", "\xC2\xA0", "caf\xC3\xA9",
        "\xE2\x80\xA8", "<\xC5\xBF" "cript>", "</\xC5\xBF" "cript>", "<\xEF\xAC\x86yle>", "</STYLE>", "<blocK>",
        "<\xE2\x84\xAA" "bd>", "'", "\"",
    };
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 60);
    std::string page;
    for (int n = length(random); n > 0; --n)
        page += pieces[pick(random)];
    return page;
}

TEST(HTMLText, AgreesWithTheRegularExpressionPipelineOnVariedPages)
{
    std::mt19937 random(20261216);
    for (int i = 0; i < 3000; ++i) {
        std::string page = randomPage(random);
        ASSERT_EQ(HTMLText::convert(page), reference::convert(page)) << "page: " << page;
    }
}

TEST(HTMLText, DecodesEntitiesOnce)
{
    EXPECT_EQ(HTMLText::decodeEntities("&amp;amp; &#38;lt; &&lt;"), "&amp; &lt; &<");
    EXPECT_EQ(HTMLText::decodeEntities("&#0;"), std::string(1, '\0'));
    EXPECT_EQ(HTMLText::decodeEntities("&#x110000;&#4294967296;"), "");
}

// Hostile shapes that make a backtracking engine rescan the rest of the page
// at every "<": they must convert, and a cancelled conversion must stop.
TEST(HTMLText, HostilePagesConvertAndStopWhenCancelled)
{
    const std::string shapes[] = { "<a href", "<a href='x'", "<script", "<h1>", "<title", "<li", "<!--", "<a x" };
    for (const auto& shape : shapes) {
        std::string page;
        while (page.size() < (2u << 10))
            page += shape + " w ";
        EXPECT_EQ(HTMLText::convert(page), reference::convert(page)) << shape;
        while (page.size() < (1u << 20))
            page += shape + " w ";
        HTMLText::convert(page);

        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(HTMLText::convert(page, stop.get_token()), CancellationError) << shape;
    }
}

} // namespace
} // namespace zephra
