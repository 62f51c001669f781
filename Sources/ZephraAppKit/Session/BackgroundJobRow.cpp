/*
 * Turns one background job into the row's title, its command on one line and its status text, and
 * sums up the whole list for the header.
 */
#include "ZephraAppKit/Session/BackgroundJobRow.h"

#include "ZephraAppKit/Session/ComposerText.h"

#include <algorithm>

namespace zephra {

namespace {

constexpr std::size_t titleLimit = 60;
constexpr std::size_t commandLimit = 120;

// Each lone line feed becomes " ⏎ ", so "a\nb" becomes "a ⏎ b".
std::string oneLine(std::string_view command)
{
    std::string line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        // CR LF is one character, not a line feed.
        if (command[i] == '\n' && (i == 0 || command[i - 1] != '\r'))
            line += " ⏎ ";
        else
            line += command[i];
    }
    return line;
}

} // namespace

BackgroundJobRow::BackgroundJobRow(const BackgroundJobs::Info& job)
    : id(job.id)
    , title(job.description ? *job.description
                            : ComposerText::shortened(ComposerText::firstLine(job.command), titleLimit))
    , command(ComposerText::shortened(oneLine(job.command), commandLimit))
{
    using Kind = BackgroundJobs::Status::Kind;
    switch (job.status.kind) {
    case Kind::running:
        statusText = "Rodando";
        canStop = true;
        break;
    case Kind::killed:
        statusText = "Parado";
        break;
    case Kind::exited:
        // Exit code 0 counts as success. Any other code is shown and marks the row as a failure.
        if (job.status.code == 0) {
            statusText = "Terminou";
        } else {
            statusText = "Terminou com erro (código " + std::to_string(job.status.code) + ")";
            isFailure = true;
        }
        break;
    }
}

std::optional<std::string> BackgroundJobRow::summary(const std::vector<BackgroundJobs::Info>& jobs)
{
    if (jobs.empty())
        return std::nullopt;
    // Any running job decides the text. For example, three jobs with one running give "1 rodando".
    // With none running, three jobs give "3 terminaram", and killed jobs count as finished.
    auto running = std::count_if(jobs.begin(), jobs.end(),
        [](const auto& job) { return job.status.kind == BackgroundJobs::Status::Kind::running; });
    if (running > 0)
        return std::to_string(running) + " rodando";
    if (jobs.size() == 1)
        return "1 terminou";
    return std::to_string(jobs.size()) + " terminaram";
}

} // namespace zephra
