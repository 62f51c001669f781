// The session's context meter: fill level, percentage, parts and summary.
#include "ZephraAppKit/Inspector/ContextMeter.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Builds a meter with no compaction point and no breakdown unless they are given.
ContextMeter meter(std::int64_t tokens, std::int64_t window, std::optional<std::int64_t> compactAt = std::nullopt,
    std::optional<ContextBreakdown> breakdown = std::nullopt)
{
    return ContextMeter { tokens, window, compactAt, breakdown };
}

TEST(ContextMeterFigures, LevelsAndPercentages)
{
    struct Case {
        std::int64_t tokens;
        std::int64_t window;
        std::int64_t percent;
        ContextMeter::Level level;
    };
    using Level = ContextMeter::Level;
    // A zero window and negative tokens both give 0%, and anything past the window is capped at
    // 100%. The level turns to warning at 700 of 1000 and to critical at 900, so 699 stays normal
    // even though it shows as 70%.
    const Case cases[] = {
        { 100, 0, 0, Level::normal },
        { 0, 1000, 0, Level::normal },
        { 699, 1000, 70, Level::normal },
        { 700, 1000, 70, Level::warning },
        { 900, 1000, 90, Level::critical },
        { 225, 1000, 23, Level::normal }, // 22.5 rounds away from zero
        { 5000, 1000, 100, Level::critical },
        { -5, 1000, 0, Level::normal },
    };
    for (const auto& test : cases) {
        auto figures = meter(test.tokens, test.window);
        EXPECT_EQ(figures.percent(), test.percent) << test.tokens << "/" << test.window;
        EXPECT_EQ(figures.level(), test.level) << test.tokens << "/" << test.window;
    }
    // An over-full meter clamps: filled equals the window, free is 0 and the fraction is 1.
    auto over = meter(5000, 1000);
    EXPECT_EQ(over.filled(), 1000);
    EXPECT_EQ(over.split().free, 0);
    EXPECT_EQ(over.fraction(), 1.0);
}

TEST(ContextMeterFigures, Summary)
{
    // 45000 of 200000 is 22.5%, shown as 23%, and the numbers print as thousands with k. With a
    // compaction point the summary names it; without one, as the next check shows, it says
    // compaction happens when the window fills.
    EXPECT_EQ(meter(45000, 200000, 160000).summary(),
        "Contexto: 45k de 200k tokens (23%). As mensagens mais antigas são resumidas sozinhas perto de 160k.");
    EXPECT_EQ(meter(10, 0).summary(),
        "Contexto: 10 de 0 tokens (0%). As mensagens mais antigas são resumidas sozinhas quando a janela enche.");
}

TEST(ContextMeterFigures, PartsAndCached)
{
    auto plain = meter(10, 100);
    EXPECT_TRUE(plain.parts().empty());
    EXPECT_EQ(plain.cached(), 0);

    // With the first three breakdown fields at zero, all 10 used tokens land in Conversa, and
    // Livre takes the other 90 of the 100-token window.
    auto zero = meter(10, 100, std::nullopt, ContextBreakdown { 0, 0, 0, 50 });
    auto parts = zero.parts();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], (ContextMeter::Part { "Instruções", 0 }));
    EXPECT_EQ(parts[2], (ContextMeter::Part { "Conversa", 10 }));
    EXPECT_EQ(parts[3], (ContextMeter::Part { "Livre", 90 }));
    EXPECT_EQ(zero.cached(), 10) << "never more than what is used";

    // Equal weights give 4 of the 10 tokens to the first part and 3 to the second, so the leftover
    // token goes to the first part.
    auto thirds = meter(10, 100, std::nullopt, ContextBreakdown { 1, 1, 1, 0 });
    EXPECT_EQ(thirds.parts()[0].tokens, 4);
    EXPECT_EQ(thirds.parts()[1].tokens, 3);
    EXPECT_EQ(thirds.parts()[1].title, "Ferramentas");
}

} // namespace
} // namespace zephra
