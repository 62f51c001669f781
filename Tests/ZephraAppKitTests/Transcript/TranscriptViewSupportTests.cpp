// What the transcript views compute outside QML.
#include "ZephraAppKit/Transcript/TranscriptViewSupport.h"
#include "ZephraAppKit/Transcript/MediaCardText.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// abbreviatePath replaces the home folder with "~" only when the path starts with it and the match
// ends at a folder boundary.
TEST(TranscriptViewSupport, HomeBecomesTildeOnlyAsTheLeadingFolder)
{
    TranscriptViewSupport support;
    // A fixed home folder keeps the results independent of the machine running the tests.
    support.setHomeForTests("/home/ana");
    EXPECT_EQ(support.abbreviatePath("/home/ana/src/app.c"), "~/src/app.c");
    EXPECT_EQ(support.abbreviatePath("/home/ana"), "~");
    EXPECT_EQ(support.abbreviatePath("/srv/home/ana/x"), "/srv/home/ana/x");
    // "/home/anabel" only starts with the letters of the home folder, and a match in the middle of
    // a path or in a relative path is left alone.
    EXPECT_EQ(support.abbreviatePath("/home/anabel/x"), "/home/anabel/x");
    EXPECT_EQ(support.abbreviatePath("/data/home/ana/home/ana"), "/data/home/ana/home/ana");
    EXPECT_EQ(support.abbreviatePath("relative/home/ana"), "relative/home/ana");
}

TEST(TranscriptViewSupport, CommandsShowTheirControlAndDirectionCharacters)
{
    TranscriptViewSupport support;
    // A line feed stays as is. ESC and BEL show in caret form as ^[ and ^G. The right-to-left
    // override U+202E shows by its code point, so it cannot reorder how the filename looks.
    EXPECT_EQ(support.visibleCommand("ls\n"), "ls\n");
    EXPECT_EQ(support.visibleCommand(QString::fromUtf8("echo \x1b]0;x\x07")), "echo ^[]0;x^G");
    EXPECT_EQ(support.visibleCommand(QString::fromUtf8("rm -rf /tmp/\u202Egnp.txt")), "rm -rf /tmp/<U+202E>gnp.txt");
}

TEST(TranscriptViewSupport, RunnableLanguagesAndToolIcons)
{
    TranscriptViewSupport support;
    // Shell names match in any case. Other languages and a null value are not runnable.
    EXPECT_TRUE(support.runnable("Shell"));
    EXPECT_TRUE(support.runnable("ZSH"));
    EXPECT_FALSE(support.runnable("python"));
    EXPECT_FALSE(support.runnable(QVariant()));
    // Tool icons match names with case: only "Bash" gets the terminal icon, and other names get
    // the generic one.
    EXPECT_EQ(support.toolIcon("Bash"), "terminal");
    EXPECT_EQ(support.toolIcon("bash"), "wrench.and.screwdriver");
    EXPECT_EQ(support.toolIcon("mcp__x__y"), "wrench.and.screwdriver");
}

TEST(TranscriptViewSupport, ToolOutputIsCutAfterSixThousandCharacters)
{
    TranscriptViewSupport support;
    // Exactly 6000 characters pass unchanged. One more keeps the first 6000 and adds a line feed
    // and an ellipsis.
    QString exact(6000, 'a');
    EXPECT_EQ(support.toolOutput(exact), exact);
    EXPECT_EQ(support.toolOutput(exact + "b"), exact + "\n…");
    // modelLabel keeps what follows the last slash. A name with no slash, or an empty one, comes
    // back unchanged.
    EXPECT_EQ(support.modelLabel("openrouter/anthropic/claude-x"), "claude-x");
    EXPECT_EQ(support.modelLabel("gpt"), "gpt");
    EXPECT_EQ(support.modelLabel(""), "");
}

TEST(MediaCardText, StatusLines)
{
    using S = MediaJob::Status;
    struct Case {
        const char* tool;
        std::vector<S> jobs;
        bool stalled;
        const char* status;
    };
    // Mixed-case "MoTion_x" still counts as video. Progress counts done jobs out of all jobs. With
    // failures, the text counts the ready jobs. A stalled pending job points to the service. All
    // jobs failed, or no jobs at all, reads as a failure.
    const Case cases[] = {
        { "text_to_video", { S::pending }, false, "Gerando vídeo…" },
        { "MoTion_x", { S::done, S::pending, S::pending, S::pending }, false, "Gerando vídeo… 1 de 4" },
        { "voice_video", { S::pending }, false, "Gerando vídeo…" },
        { "dubbing", { S::pending }, false, "Gerando áudio…" },
        { "image", { S::done }, false, "Pronto" },
        { "image", { S::done, S::done, S::failed }, false, "2 de 3 prontos" },
        { "image", { S::pending, S::done }, true, "Ainda sem resultado: veja no Higgsfield" },
        { "image", { S::failed, S::failed }, true, "A geração falhou" },
        { "image", {}, false, "A geração falhou" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaCardText::status(c.tool, c.jobs, c.stalled), c.status) << c.tool;
}

} // namespace
} // namespace zephra
