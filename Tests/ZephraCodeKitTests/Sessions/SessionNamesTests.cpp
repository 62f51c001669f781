#include "ZephraCodeKit/Sessions/SessionNames.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(ProjectKeyTest, SixteenHexDigitsOfTheStandardisedPathsDigest)
{
    std::string key = projectKey("/Users/me/Projects/app");
    EXPECT_EQ(key, SHA256::hexHash("/Users/me/Projects/app").substr(0, 16));
    EXPECT_EQ(projectKey("/Users/me/Projects/app/."), key);
    EXPECT_EQ(projectKey("/Users/me/Projects/app/"), key);
    EXPECT_EQ(projectKey("/Users/me/Projects/x/../app"), key);
    // The text decides: another case is another key.
    EXPECT_NE(projectKey("/Users/me/Projects/App"), key);
}

TEST(CleanTitleTest, LinesTrimmedAndJoinedByOneSpace)
{
    struct Case {
        std::string title;
        std::string cleaned;
    };
    for (const auto& [title, cleaned] : std::vector<Case> {
             { "  Primeira linha\n\n\t  segunda  \r\n", "Primeira linha segunda" },
             { "dois  espaços dentro", "dois  espaços dentro" },
             { "\n \t\r\n\xE2\x80\xA8 ", "" },
             { "a\xC2\x85" "b\xE2\x80\xA9" "c\x0B" "d\x0C" "e", "a b c d e" },
             { "\xC2\xA0nbsp\xE3\x80\x80", "nbsp" }, // space separators are trimmed too
             { "\xE2\x80\x8Bzero width", "\xE2\x80\x8Bzero width" }, // not a space separator
             { std::string(130, 'x'), std::string(120, 'x') },
             { std::string(119, 'x') + " y", std::string(119, 'x') + " " },
             { std::string(119, 'x') + "e\xCC\x81" "z", std::string(119, 'x') + "e\xCC\x81" },
         }) {
        EXPECT_EQ(cleanTitle(title), cleaned) << title;
    }
}
