#pragma once

#include "ZephraChat/ChatAttachmentFile.h"

#include <cstdint>
#include <filesystem>
#include <variant>

namespace zephra {

// Reads one attached file into text. Stateless; any thread.
namespace ChatAttachmentReader {

inline constexpr std::int64_t maxBytes = 20 * 1048576;
inline constexpr std::size_t maxCharacters = 200000;

using Result = std::variant<ChatAttachmentFile, ChatAttachmentRefusal>;
Result read(const std::filesystem::path& url);

// PDFs are parsed in a child process that is killed past these limits; a
// hostile document then reads as unreadable instead of hanging or crashing
// the app.
struct PDFLimits {
    double seconds = 20;
    std::uint64_t memoryBytes = 1024ull * 1048576;
};
void setPDFLimits(PDFLimits limits);
PDFLimits pdfLimits();

// The text of a PDF, or nothing when it cannot be opened, is locked, or the
// child went past a limit.
std::optional<std::string> pdfText(std::string_view bytes);

} // namespace ChatAttachmentReader

} // namespace zephra
