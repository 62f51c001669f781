#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra {

// One media-generation job of a card.
struct MediaJob {
    enum class Status { pending, done, failed };
    enum class Kind { image, video, audio };

    std::string id;
    Status status = Status::pending;
    std::optional<URL> url {};    // only an "https://" address
    std::optional<Kind> kind {};  // set together with `url`

    bool operator==(const MediaJob&) const = default;
};

// Rules that follow the jobs of a media-generation MCP server without knowing
// the server in advance: which calls start a card, where the job ids are in
// a result of any shape, and how the server's job report moves them on.
namespace MediaJobs {

// Tool names (after the server part) whose calls start a card.
const std::vector<std::string_view>& generators();

bool startsCard(std::string_view tool);
// "mcp__<server>__jobs_wait" for an MCP tool of that server.
std::optional<std::string> waitTool(std::string_view tool);
// The first 12 jobs as {"index", "job_id"}, and "timeout_seconds" 0.
JSONValue waitInput(const std::vector<MediaJob>& jobs);
// Job ids in the order found, without repeats.
std::vector<std::string> ids(std::string_view resultText);
// The same jobs, those the report settles moved to done or failed.
std::vector<MediaJob> update(const std::vector<MediaJob>& jobs, std::string_view reportText);

// The pieces of the rules above, open for tests.
std::optional<std::pair<std::string, std::string>> split(std::string_view tool);
std::optional<JSONValue> parse(std::string_view text);
struct FoundObject {
    const JSONObject* object = nullptr;
    bool inJobs = false;
};
// Depth first; object keys in ascending order.
std::vector<FoundObject> objects(const JSONValue& value);
std::optional<std::string> jobID(const JSONObject& object, bool inJobs);
std::optional<URL> resultURL(const JSONObject& object);
MediaJob::Kind kind(const JSONValue* type, const URL& url);

} // namespace MediaJobs

} // namespace zephra
