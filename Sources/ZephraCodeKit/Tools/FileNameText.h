#pragma once

#include <string>
#include <string_view>

namespace zephra {

// How file names that are not valid UTF-8 come back from the model, which
// sees each byte of an ill-formed sequence as "\xHH" (VisibleText::fileName).
// A path the model types back is taken as written when something exists
// there, and otherwise with its "\xHH" escapes of bytes 80-FF turned back
// into bytes.
namespace FileNameText {

// The path a tool should use for a path text from the model (already resolved).
std::string onDisk(std::string_view path);

} // namespace FileNameText

} // namespace zephra
