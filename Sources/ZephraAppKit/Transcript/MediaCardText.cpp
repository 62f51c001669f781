/*
 * Builds a media card's Portuguese wording. `what` picks a noun by looking for words in the
 * lowercased tool name, and `status` folds the jobs' states and the stalled flag into one line.
 */
#include "ZephraAppKit/Transcript/MediaCardText.h"

#include <algorithm>
#include <cctype>

namespace zephra::MediaCardText {

std::string what(std::string_view tool)
{
    std::string lower(tool);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The checks run in order, so a name holding both "video" and "voice" reads as video; a name
    // matching nothing falls back to image.
    if (has("video") || has("motion"))
        return "vídeo";
    if (has("audio") || has("voice") || has("dubbing"))
        return "áudio";
    return "imagem";
}

std::string status(std::string_view tool, const std::vector<MediaJob::Status>& jobs, bool stalled)
{
    auto count = jobs.size();
    auto done = std::count(jobs.begin(), jobs.end(), MediaJob::Status::done);
    // A stalled card is never shown as generating, even while some of its jobs are still pending.
    bool pending = !stalled && std::find(jobs.begin(), jobs.end(), MediaJob::Status::pending) != jobs.end();
    if (pending) {
        std::string line = "Gerando " + what(tool) + "…";
        if (count >= 2)
            line += " " + std::to_string(done) + " de " + std::to_string(count);
        return line;
    }
    bool anyNotFailed = std::any_of(jobs.begin(), jobs.end(), [](auto s) { return s != MediaJob::Status::failed; });
    // With no jobs at all, any_of is false, so an empty card reads as failed.
    if (!anyNotFailed)
        return "A geração falhou";
    if (stalled)
        return "Ainda sem resultado: veja no Higgsfield";
    if (count == 1)
        return "Pronto";
    return std::to_string(done) + " de " + std::to_string(count) + " prontos";
}

} // namespace zephra::MediaCardText
