/*
 * Checks ChatAttachmentReader, which turns a path into either a ChatAttachmentFile holding its
 * text or a ChatAttachmentRefusal saying why not. Refusals come from the file extension, the size,
 * the byte encoding and the content. PDFs are parsed, so the tests build small valid PDFs in
 * memory. The PDF limits are a static setting that one test changes and then restores.
 */
#include "ZephraChat/ChatAttachmentReader.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zephra;
namespace fs = std::filesystem;

namespace {

// A one-font PDF with one page per given text, with a correct cross-reference table.
std::string pdf(const std::vector<std::string>& pages)
{
    std::vector<std::string> objects;
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font. Page i is object 4 + 2i and its
    // content stream is object 5 + 2i, so two pages are objects 4 and 6, with streams 5 and 7.
    const std::size_t first = 4;
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(first + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // An empty page text gives an empty stream, a page with no text operators at all, which
        // the reader must report as noText.
        const std::string content = pages[i].empty() ? "" : "BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
            + std::to_string(first + 2 * i + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Records each object's byte offset before appending the object, because the
        // cross-reference table must point at the start of its "N 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table starts with object 0, the free head entry, so its count is one more than the
    // number of objects.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[32];
        // Each entry is a ten-digit zero-padded offset, a five-digit generation and "n", which
        // comes to twenty bytes with the newline, as the PDF format requires.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    // startxref gives the offset of the "xref" keyword, which was taken before the table was
    // written.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct ReaderTest : ::testing::Test {
    zephra::testing::ScratchFolder scratch;
    fs::path file(const std::string& name, const std::string& bytes)
    {
        zephra::testing::writeText(scratch / name, bytes);
        return scratch / name;
    }
    // Returns the refusal when the read refused, or an empty optional when it produced a file, so
    // a successful read compares unequal to any refusal.
    static std::optional<ChatAttachmentRefusal> refusal(const ChatAttachmentReader::Result& result)
    {
        if (const auto* refused = std::get_if<ChatAttachmentRefusal>(&result))
            return *refused;
        return std::nullopt;
    }
    // Records a failure if the read refused, and returns an empty file so the test can carry on.
    static ChatAttachmentFile read(const fs::path& path)
    {
        auto result = ChatAttachmentReader::read(path);
        EXPECT_TRUE(std::holds_alternative<ChatAttachmentFile>(result)) << path;
        return std::holds_alternative<ChatAttachmentFile>(result) ? std::get<ChatAttachmentFile>(result) : ChatAttachmentFile {};
    }
};

} // namespace

TEST_F(ReaderTest, RefusalsByNameKindAndContent)
{
    // FOTO.PNG, x.heic and clip.MoV are never written, so image and video refusals come from the
    // extension alone, in any letter case, before the file is looked at; d.svg exists and is still
    // an image. Non-UTF-8 bytes, a UTF-16 byte order mark or a NUL give unsupported. Empty or
    // whitespace-only text gives noText. A non-PDF named .pdf, or a PDF cut to 40 bytes, is
    // unreadable.
    const std::pair<fs::path, ChatAttachmentRefusal> cases[] = {
        { scratch / "FOTO.PNG", ChatAttachmentRefusal::image },
        { scratch / "x.heic", ChatAttachmentRefusal::image },
        { file("d.svg", "<svg/>"), ChatAttachmentRefusal::image },
        { scratch / "clip.MoV", ChatAttachmentRefusal::video },
        { scratch / "missing.txt", ChatAttachmentRefusal::unreadable },
        { scratch.path(), ChatAttachmentRefusal::unreadable },
        { file("latin1.txt", "caf\xe9"), ChatAttachmentRefusal::unsupported },
        { file("utf16.txt", std::string("\xff\xfe" "a\0b\0", 6)), ChatAttachmentRefusal::unsupported },
        { file("nul.bin", std::string("ab\0c", 4)), ChatAttachmentRefusal::unsupported },
        { file("empty.txt", ""), ChatAttachmentRefusal::noText },
        { file("blank.txt", "  \n\t\n "), ChatAttachmentRefusal::noText },
        { file("fake.pdf", "not a pdf at all"), ChatAttachmentRefusal::unreadable },
        { file("scan.pdf", pdf({ "" })), ChatAttachmentRefusal::noText },
        { file("broken.pdf", pdf({ "Texto" }).substr(0, 40)), ChatAttachmentRefusal::unreadable },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(refusal(ChatAttachmentReader::read(path)), expected) << path;
    // Pins the user-facing text for tooLarge.
    EXPECT_EQ(message(ChatAttachmentRefusal::tooLarge), "Passa de 20 MB.");
}

TEST_F(ReaderTest, TextFiles)
{
    // A name with no extension is still read as text, and the text is kept byte for byte, leading
    // and trailing blank lines included.
    auto kept = read(file("notes", "\n\nolá\n\n"));
    EXPECT_EQ(kept.text, "\n\nolá\n\n");
    EXPECT_EQ(kept.kind, ChatAttachmentKind::text);
    EXPECT_EQ(kept.name, "notes");

    std::string exact;
    // Alternating "a" with a decomposed "é" gives 100000 of each, 400000 bytes in all. This lands
    // exactly on the reader's text limit as the reader counts it, so the same string plus one "z"
    // is cut back to it and marked truncated.
    for (int i = 0; i < 200000; ++i)
        exact += i % 2 ? "e\xcc\x81" : "a"; // every other character decomposed
    EXPECT_FALSE(read(file("exact.txt", exact)).truncated);
    auto cut = read(file("long.txt", exact + "z"));
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text, exact);
}

TEST_F(ReaderTest, SizeLimitIsTwentyMebibytes)
{
    // A file of exactly maxBytes passes the size check, and one byte more is refused.
    std::string bytes(ChatAttachmentReader::maxBytes, 'a');
    EXPECT_FALSE(refusal(ChatAttachmentReader::read(file("big.txt", bytes))));
    EXPECT_EQ(refusal(ChatAttachmentReader::read(file("bigger.txt", bytes + "a"))), ChatAttachmentRefusal::tooLarge);
    // A 50 MB document is refused by its size, before any byte reaches the PDF reader.
    const auto huge = file("huge.pdf", pdf({ "x" }));
    // resize_file extends the file with zero bytes to 50 × 1048576 = 52428800 bytes.
    std::filesystem::resize_file(huge, 50 * 1048576);
    EXPECT_EQ(refusal(ChatAttachmentReader::read(huge)), ChatAttachmentRefusal::tooLarge);
}

TEST_F(ReaderTest, PDFText)
{
    // The upper-case .PDF extension still selects the PDF kind.
    auto read = ReaderTest::read(file("DOC.PDF", pdf({ "Primeira pagina", "Segunda pagina" })));
    EXPECT_EQ(read.kind, ChatAttachmentKind::pdf);
    EXPECT_NE(read.text.find("Primeira pagina"), std::string::npos);
    EXPECT_NE(read.text.find("Segunda pagina"), std::string::npos);
    // Both pages' texts appear, and the result starts with the first page's first letter, so
    // nothing is put before it.
    EXPECT_EQ(read.text.front(), 'P');
}

TEST_F(ReaderTest, EncryptedPDFIsUnreadable)
{
    const auto plain = file("plain.pdf", pdf({ "Segredo" }));
    const auto locked = scratch / "locked.pdf";
    // Uses the qpdf command-line tool to write a 256-bit encrypted copy; if the command fails the
    // test is skipped, not failed.
    const std::string command = "qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "'";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "qpdf is missing";
    EXPECT_EQ(refusal(ChatAttachmentReader::read(locked)), ChatAttachmentRefusal::unreadable);
}

TEST_F(ReaderTest, APDFPastTheChildsLimitsIsUnreadable)
{
    // 3000 pages make 6003 objects, so the parse has real work to do.
    std::vector<std::string> pages(3000, "Linha de texto repetida");
    const auto big = file("big.pdf", pdf(pages));
    // Saves the static limits so they can be put back. The restore still runs if the expectation
    // before it fails, because EXPECT does not abort the test.
    const auto saved = ChatAttachmentReader::pdfLimits();
    // No time at all: the child is killed whatever the document.
    ChatAttachmentReader::setPDFLimits({ 0, saved.memoryBytes });
    EXPECT_EQ(refusal(ChatAttachmentReader::read(big)), ChatAttachmentRefusal::unreadable);
    ChatAttachmentReader::setPDFLimits(saved);
    // With the saved limits the same document reads, which shows the refusal came from the time
    // limit and not from the document.
    EXPECT_FALSE(refusal(ChatAttachmentReader::read(big)));
}
