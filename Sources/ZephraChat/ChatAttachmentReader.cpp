/*
 * Reads one attached file into text or a refusal. read() refuses images and videos by extension,
 * then non-regular or oversized files, loads at most one byte past the limit, and either extracts
 * PDF text or accepts valid UTF-8 without NUL bytes; empty text is refused and long text cut to
 * maxCharacters graphemes. pdfText forks a child that parses with poppler under CPU and memory
 * limits and streams text through a pipe, while the parent reads against a deadline and kills the
 * child past it. The limits are process-wide, behind a mutex.
 */
#include "ZephraChat/ChatAttachmentReader.h"

#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set when building with the address sanitizer, under either compiler's detection macro; it
// switches off the child's memory limit.
#define ZEPHRA_CHAT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEPHRA_CHAT_ASAN 1
#endif
#endif

namespace fs = std::filesystem;

namespace zephra::ChatAttachmentReader {

namespace {

std::mutex limitsLock;
PDFLimits currentLimits;

const std::set<std::string>& images()
{
    static const std::set<std::string> set { "png", "jpg", "jpeg", "gif", "heic", "heif", "webp", "tif", "tiff", "bmp",
        "svg", "ico" };
    return set;
}

const std::set<std::string>& videos()
{
    static const std::set<std::string> set { "mp4", "mov", "m4v", "avi", "mkv", "webm", "wmv", "mpg", "mpeg" };
    return set;
}

std::string lowerASCII(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void silence(const std::string&, void*) { }

// Runs in the forked child: only poppler, which no thread of the parent uses.
[[noreturn]] void extractInChild(std::string_view bytes, int out, const PDFLimits& limits)
{
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
    // The CPU limit sits one second past the wall-clock deadline, e.g. 21 s for 20, so the
    // parent's timeout normally decides; a child stopped by the CPU limit dies from a signal,
    // which the parent reads as failure.
    const rlim_t seconds = static_cast<rlim_t>(limits.seconds) + 1;
    rlimit cpu { seconds, seconds };
    ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef ZEPHRA_CHAT_ASAN
    // The address sanitizer's shadow memory alone passes any sane limit.
    rlimit memory { limits.memoryBytes, limits.memoryBytes };
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    poppler::set_debug_error_function(silence, nullptr);
    // Parses from the in-memory bytes; a document that fails to load or is locked exits with
    // status 2, which the parent turns into nothing.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document || document->is_locked())
        ::_exit(2);
    // Writes until every byte is out, retrying on EINTR; any other write error exits with status
    // 3.
    auto writeAll = [&](std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(out, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ::_exit(3);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page)
            continue;
        const poppler::byte_array text = page->text().to_utf8();
        // Pages are joined by one newline each; a page that cannot be created is skipped and adds
        // no separator of its own.
        if (index > 0)
            writeAll("\n");
        writeAll(std::string_view(text.data(), text.size()));
    }
    ::_exit(0);
}

} // namespace

void setPDFLimits(PDFLimits limits)
{
    std::lock_guard lock(limitsLock);
    currentLimits = limits;
}

PDFLimits pdfLimits()
{
    std::lock_guard lock(limitsLock);
    return currentLimits;
}

std::optional<std::string> pdfText(std::string_view bytes)
{
    const PDFLimits limits = pdfLimits();
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor readEnd(pipeFDs[0]);
    FileDescriptor writeEnd(pipeFDs[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        readEnd.reset();
        extractInChild(bytes, writeEnd.get(), limits);
    }
    // The parent drops its write end so read returns 0 once the child exits; otherwise the loop
    // would wait until the deadline.
    writeEnd.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limits.seconds);
    std::string text;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd poll { readEnd.get(), POLLIN, 0 };
        // Polls in slices of at most one second against the time left; EINTR and a quiet slice
        // both return to the deadline check.
        int ready = ::poll(&poll, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[65536];
        ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only exit status 0 within the deadline counts; a killed, crashed or limited child, or status
    // 2 or 3, gives nothing.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

Result read(const fs::path& url)
{
    const std::string name = url.filename().string();
    // The extension without its dot, lowercased: "Report.PDF" gives "pdf", and a name without an
    // extension gives an empty string, which matches no set.
    const std::string extension = lowerASCII(url.has_extension() ? url.extension().string().substr(1) : std::string());
    if (images().contains(extension))
        return ChatAttachmentRefusal::image;
    if (videos().contains(extension))
        return ChatAttachmentRefusal::video;
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return ChatAttachmentRefusal::unreadable;
    if (status.st_size > maxBytes)
        return ChatAttachmentRefusal::tooLarge;
    std::string bytes;
    try {
        // Bounded: a file that grew since the size test is not read past the limit.
        bytes = readFile(url, static_cast<std::size_t>(maxBytes) + 1);
    } catch (const std::exception&) {
        return ChatAttachmentRefusal::unreadable;
    }
    // A file that grew past the limit comes back with maxBytes + 1 bytes and is still refused as
    // too large.
    if (static_cast<std::int64_t>(bytes.size()) > maxBytes)
        return ChatAttachmentRefusal::tooLarge;
    ChatAttachmentFile file;
    file.name = name;
    if (extension == "pdf") {
        auto text = pdfText(bytes);
        if (!text)
            return ChatAttachmentRefusal::unreadable;
        // Poppler may hand back bytes that are not UTF-8; they are repaired, not trusted.
        file.text = std::string(text::trimmingWhitespaceAndNewlines(utf8::decodeLossy(*text)));
        file.kind = ChatAttachmentKind::pdf;
    } else {
        // Non-PDF files must be valid UTF-8 with no NUL byte; a binary file under any other
        // extension is refused as unsupported.
        if (!utf8::isValid(bytes) || bytes.find('\0') != std::string::npos)
            return ChatAttachmentRefusal::unsupported;
        file.text = std::move(bytes);
        file.kind = ChatAttachmentKind::text;
    }
    if (text::trimmingWhitespaceAndNewlines(file.text).empty())
        return ChatAttachmentRefusal::noText;
    // Counts grapheme clusters, so a multi-code-point character is never split: 200,001 graphemes
    // keep the first 200,000 and set truncated.
    if (text::graphemeCount(file.text) > maxCharacters) {
        file.text = std::string(text::graphemePrefix(file.text, maxCharacters));
        file.truncated = true;
    }
    return file;
}

} // namespace zephra::ChatAttachmentReader
