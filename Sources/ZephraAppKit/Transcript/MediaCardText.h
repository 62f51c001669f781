#pragma once

#include "ZephraTranscriptCore/MediaJobs.h"

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The words of a media-generation card: the noun of its media and its
// one-line status.
namespace MediaCardText {

// "vídeo", "áudio" or "imagem", from the tool's name in any case.
std::string what(std::string_view tool);
std::string status(std::string_view tool, const std::vector<MediaJob::Status>& jobs, bool stalled);

} // namespace MediaCardText

} // namespace zephra
