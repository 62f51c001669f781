#include "ZephraModelKit/ConversationText.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(ConversationText, InvokedSkillName)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        { "The user ran the /deploy skill. Follow its instructions below.", "deploy" },
        { "The user ran the /kit:deploy skill.", "kit:deploy" },
        { "The user ran the /two words skill.", std::nullopt },
        { "The user ran the / skill.", std::nullopt },
        { "The user ran the /deploy", std::nullopt },
        { " The user ran the /deploy skill.", std::nullopt },
        { "Hello", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversationText::invokedSkillName(c.text), c.name) << c.text;
}

} // namespace
} // namespace zephra
