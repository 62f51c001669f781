/*
 * Tests ProviderMarks::mark, which maps provider keys to a variant mark: drawn logos that carry a
 * path, or monograms that carry text and a colour. It checks that every catalogue provider has a
 * mark, and that the drawn paths parse in full and stay inside a 24-unit width.
 */
#include "ZephraAppKit/Account/ModelCatalog.h"
#include "ZephraAppKit/Account/ProviderMarks.h"
#include "ZephraAppKit/App/SVGPath.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using namespace ProviderMarks;

TEST(ProviderMarks, KeysAndTheirMarks)
{
    auto anthropic = mark("anthropic");
    ASSERT_TRUE(anthropic);
    auto claude = std::get_if<Claude>(&*anthropic);
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->color, 0xD97757u);
    EXPECT_TRUE(std::holds_alternative<Gemini>(*mark("google")));
    EXPECT_TRUE(std::holds_alternative<OpenAI>(*mark("openai")));
    EXPECT_EQ(mark("bfl"), Mark(Monogram { "FX", 0x111111 }));
    EXPECT_EQ(mark("meta"), Mark(Monogram { "\u221E", 0x0467DF }));
    EXPECT_EQ(mark("xai"), Mark(Monogram { "xAI", 0x000000 }));
    EXPECT_EQ(mark("recraft"), Mark(Monogram { "R", 0x000000 }));
    // Keys must match exactly: a different case, a leading space, an empty key or an unknown key
    // all give no mark.
    for (const char* none : { "OpenAI", "Anthropic", " openai", "", "openrouter" })
        EXPECT_FALSE(mark(none)) << none;
    EXPECT_EQ(monograms().size(), 15u);
    // Marks are equal only when both the alternative and every field match.
    EXPECT_NE(Mark(Monogram { "M", 1 }), Mark(Monogram { "M", 2 }));
    EXPECT_NE(Mark(Claude { "p", 0 }), Mark(OpenAI { "p" }));
}

TEST(ProviderMarks, EveryCatalogueProviderHasAMarkThatDraws)
{
    for (const auto& row : ModelCatalog::agentModels())
        EXPECT_TRUE(mark(row.provider)) << row.provider;
    for (const char* key : { "openai", "anthropic", "google" }) {
        // Only alternatives with a path member return it; any other alternative gives an empty
        // string.
        auto path = std::visit(
            [](const auto& m) -> std::string {
                if constexpr (requires { m.path; })
                    return m.path;
                return "";
            },
            *mark(key));
        auto commands = SVGPath::parse(path);
        EXPECT_FALSE(commands.empty()) << key;
        // Read to its end: a move after it is read too.
        EXPECT_EQ(SVGPath::parse(path + "M0 0").size(), commands.size() + 1) << key;
        auto box = SVGPath::bounds(commands);
        // Horizontal bounds must stay between 0 and 24.
        EXPECT_GE(box.minX, 0);
        EXPECT_LE(box.maxX, 24);
    }
}

} // namespace
} // namespace zephra
