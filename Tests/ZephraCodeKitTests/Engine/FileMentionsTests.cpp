#include "ZephraCodeKit/Engine/FileMentions.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

using Mention = FileMentions::Mention;

struct MentionCase {
    const char* text;
    std::vector<Mention> expected;
};

class FileMentionsFind : public ::testing::TestWithParam<MentionCase> { };

TEST_P(FileMentionsFind, FindsTheMentionsAsWritten)
{
    EXPECT_EQ(FileMentions::find(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Grammar, FileMentionsFind,
    ::testing::Values(
        MentionCase { "Fix @docs/guide.md, please.", { { "@docs/guide.md", "docs/guide.md" } } },
        MentionCase { "Read @\"My Docs/read me.txt\" now",
            { { "@\"My Docs/read me.txt\"", "My Docs/read me.txt" } } },
        // Every trailing punctuation mark goes, one after another.
        MentionCase { "see @a/b.c?!);:'\"]}", { { "@a/b.c", "a/b.c" } } },
        // Punctuation inside the path stays.
        MentionCase { "@src/a,b.txt", { { "@src/a,b.txt", "src/a,b.txt" } } },
        MentionCase { "write to me@example.com", {} },
        MentionCase { "@@x", {} },
        MentionCase { "only @)., here", {} },
        MentionCase { "a lone @ sign", {} },
        MentionCase { "@\"\" is empty", {} },
        // An unclosed quote is read as a bare mention up to the white space.
        MentionCase { "@\"open file", { { "@\"open", "\"open" } } },
        MentionCase { "@a.txt and @a.txt again, and @\"a.txt\"", { { "@a.txt", "a.txt" } } },
        MentionCase { "`@code.txt` but @real.txt", { { "@real.txt", "real.txt" } } },
        // The third piece of a text with two backticks is scanned again.
        MentionCase { "@one `@two` @three `@four", { { "@one", "one" }, { "@three", "three" } } },
        MentionCase { "(@paren.md) and [@br.md]", { { "@paren.md", "paren.md" }, { "@br.md", "br.md" } } },
        MentionCase { "first @b.txt then @a.txt", { { "@b.txt", "b.txt" }, { "@a.txt", "a.txt" } } },
        MentionCase { "olá @notas/ação.md!", { { "@notas/ação.md", "notas/ação.md" } } },
        MentionCase { "line\n@next.md", { { "@next.md", "next.md" } } }));

} // namespace
