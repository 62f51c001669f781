// Media job rules on any tool result and job report: ids are listed once,
// a report keeps the list's length and never changes a settled job.
#include "FuzzSupport.h"

#include "ZephraTranscriptCore/MediaJobs.h"

#include <set>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [result, report] = fuzz::split(fuzz::bytes(data, size));
    const std::vector<std::string> ids = MediaJobs::ids(result);
    fuzz::require(std::set<std::string>(ids.begin(), ids.end()).size() == ids.size(), "an id listed twice");

    std::vector<MediaJob> jobs;
    for (const std::string& id : ids)
        jobs.push_back(MediaJob { id, MediaJob::Status::pending });
    jobs.push_back(MediaJob { "settled", MediaJob::Status::done });
    const std::vector<MediaJob> updated = MediaJobs::update(jobs, report);
    fuzz::require(updated.size() == jobs.size(), "a report changed the number of jobs");
    fuzz::require(updated.back() == jobs.back(), "a settled job changed");
    for (const MediaJob& job : updated)
        fuzz::require(!job.url || job.url->text().starts_with("https://"), "an address that is not https");
    return 0;
}
