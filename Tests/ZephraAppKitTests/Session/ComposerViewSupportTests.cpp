// The composer's computed values as QML reads them: triggers and the text a
// choice leaves, attachment mentions and labels, the mode and effort lists,
// and a pasted picture kept as a private file.
#include "ZephraAppKit/Session/ComposerViewSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zephra {
namespace {

// The trigger comes back as a map with "kind" and "query", or as a null value when there is none.
TEST(ComposerViewSupport, TriggersAndTheTextAChoiceLeaves)
{
    ComposerViewSupport support;
    struct Case {
        const char* text;
        const char* kind; // "" for none
        const char* query;
    };
    for (const auto& test : {
             Case { "/", "command", "" },
             Case { "/rev", "command", "rev" },
             Case { "/a/b", "", "" },
             Case { "/rev x", "", "" },
             Case { "veja @", "file", "" },
             Case { "veja @src/ma", "file", "src/ma" },
             Case { "veja @ ", "", "" },
         }) {
        auto found = support.trigger(test.text);
        // An empty kind in the table means no trigger is expected.
        if (std::string(test.kind).empty()) {
            EXPECT_TRUE(found.isNull()) << test.text;
            continue;
        }
        EXPECT_EQ(found.toMap()["kind"].toString(), test.kind) << test.text;
        EXPECT_EQ(found.toMap()["query"].toString(), test.query) << test.text;
    }
    EXPECT_EQ(support.applyFile("src/main.cpp", "veja @ma"), "veja @src/main.cpp ");
    EXPECT_EQ(support.applyFile("a b.txt", "veja @a"), "veja @\"a b.txt\" ");
    EXPECT_EQ(support.applyCommand("review", "/re"), "/review ");
    EXPECT_EQ(support.insertCommand("review", "corrija isto"), "/review corrija isto");
    // An existing leading command is replaced, not kept beside the new one.
    EXPECT_EQ(support.insertCommand("review", "/plan corrija isto"), "/review corrija isto");
}

TEST(ComposerViewSupport, EmptyDraftsAndAttachedPaths)
{
    ComposerViewSupport support;
    // A draft is empty only when it is all whitespace and has no attachments.
    EXPECT_TRUE(support.isEmptyDraft(" \n\t ", {}));
    EXPECT_FALSE(support.isEmptyDraft(" \n", { "a.txt" }));
    EXPECT_FALSE(support.isEmptyDraft(" x ", {}));

    const QString base = "/x/proj";
    // Mentions follow the same rules as the composer's: relative inside the project, absolute
    // outside, with "." and ".." resolved.
    EXPECT_EQ(support.mention("/x/proj/docs/notes.md", base), "docs/notes.md");
    EXPECT_EQ(support.mention("/x/proj2/a", base), "/x/proj2/a");
    EXPECT_EQ(support.mention("/x/proj/./a/../b.c", base), "b.c");

    // Chosen in order, no path twice; only local files are taken.
    auto attached = support.attach({ "docs/notes.md" },
        { QUrl::fromLocalFile("/x/proj/docs/notes.md"), QUrl::fromLocalFile("/x/proj/b.c"),
            QString("/elsewhere/c.h"), QUrl("https://example.com/d.txt"), QUrl::fromLocalFile("/x/proj/b.c") },
        base);
    EXPECT_EQ(attached, (QStringList { "docs/notes.md", "b.c", "/elsewhere/c.h" }));
    // Only file URLs pass; they are percent-decoded into paths, and bare relative text is dropped.
    EXPECT_EQ(support.localFiles({ "file:///tmp/a%20b.png", "https://example.com/x", "relative/y" }),
        QStringList { "/tmp/a b.png" });
}

TEST(ComposerViewSupport, AttachmentLabels)
{
    ComposerViewSupport support;
    struct Case {
        const char* path;
        const char* name;
        const char* kind;
        const char* symbol;
    };
    // The kind is the upper-case text after the last dot of the name, or "ARQUIVO" when there is
    // none, so the folder "v1.2" gives "2"; a trailing slash is dropped from the name.
    for (const auto& test : {
             Case { "src/app/", "app", "ARQUIVO", "folder" },
             Case { "src/v1.2/", "v1.2", "2", "folder" },
             Case { "bin/tool", "tool", "ARQUIVO", "folder" },
             Case { "v1.2/Makefile", "Makefile", "ARQUIVO", "doc.text" },
             Case { "docs/notes.md", "notes.md", "MD", "doc.text" },
         }) {
        EXPECT_EQ(support.attachmentName(test.path), test.name) << test.path;
        EXPECT_EQ(support.attachmentKind(test.path), test.kind) << test.path;
        EXPECT_EQ(support.attachmentSymbol(test.path), test.symbol) << test.path;
    }
}

TEST(ComposerViewSupport, ModesAndEffortsAsTheMenusListThem)
{
    ComposerViewSupport support;
    QStringList modes;
    for (const auto& entry : support.modeOptions())
        modes << entry.toMap()["mode"].toString() + ":" + entry.toMap()["key"].toString();
    // The menu lists five modes with the keys 1 to 5 in this order.
    EXPECT_EQ(modes, (QStringList { "auto:1", "default:2", "acceptEdits:3", "plan:4", "bypassPermissions:5" }));
    // "dontAsk" is not in the menu but still has its own option data.
    EXPECT_EQ(support.modeOption("dontAsk")["title"].toString(), "Não perguntar");
    EXPECT_EQ(support.modeOption("plan")["symbol"].toString(), "map");
    EXPECT_EQ(support.modeForKey("4").toMap()["mode"].toString(), "plan");
    // Any key outside 1 to 5, a letter, or an empty key finds no mode.
    for (const auto& key : { "0", "9", "a", "" })
        EXPECT_TRUE(support.modeForKey(key).isNull()) << key;

    QStringList efforts;
    for (const auto& level : support.effortLevels())
        efforts << level.toMap()["level"].toString() + ":" + level.toMap()["title"].toString();
    EXPECT_EQ(efforts, (QStringList { "low:Baixo", "medium:Médio", "high:Alto", "xhigh:Muito alto", "max:Máximo" }));
    // An empty level stands for the automatic choice.
    EXPECT_EQ(support.effortLabel(""), "Auto");
    EXPECT_EQ(support.effortLabel("max"), "Máximo");
}

TEST(ComposerViewSupport, FoldersCompareInNormalForm)
{
    ComposerViewSupport support;
    // Paths are compared after normalising, so a trailing slash or a "." does not matter.
    EXPECT_TRUE(support.samePath("/x/proj/", "/x/./proj"));
    EXPECT_FALSE(support.samePath("/x/proj", "/x/proj2"));
    // Empty paths never count as the same.
    EXPECT_FALSE(support.samePath("", ""));
    EXPECT_EQ(support.lastComponent("/home/ana/app"), "app");
}

TEST(ComposerViewSupport, APastedPictureIsKeptAsAPrivatePNG)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.filePath("pasted").toStdString();
    // A null image writes nothing.
    EXPECT_EQ(ComposerViewSupport::keepImage(QImage(), folder), std::nullopt);

    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    auto first = ComposerViewSupport::keepImage(image, folder);
    // Each call writes a new file, even for the same image.
    auto second = ComposerViewSupport::keepImage(image, folder);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->extension(), ".png");
    QImage read(QString::fromStdString(first->string()));
    EXPECT_EQ(read.size(), QSize(4, 3));
    struct stat info {};
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    // The file is readable only by its owner, and the folder is created with owner-only access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
} // namespace zephra
