/*
 * Follows the jobs of media-generation tools reached through MCP. A tool name is split into server
 * and tool parts. A generator tool name starts a card, and waitTool and waitInput build the same
 * server's jobs_wait call. ids takes job ids from a tool result: first from parsed JSON and, if
 * that finds none, from text patterns. update matches a report's objects to pending jobs by id and
 * moves each match to done (with URL and kind) or to failed. ids and update share the JSON walk in
 * objects, and the patterns are compiled once in function-local statics.
 */
#include "ZephraTranscriptCore/MediaJobs.h"

#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace zephra {

namespace {

// Hex digits in five groups, with version digit 1 to 8 and variant digit 8, 9, a or b. The regexes
// that use this pattern are case-insensitive, so upper-case ids match too.
constexpr std::string_view uuidPattern
    = "[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

const Regex& wholeUUID()
{
    static const Regex regex(std::string(uuidPattern), Regex::caseInsensitive);
    return regex;
}

const Regex& submittedLine()
{
    // A line that starts "Submitted 3 jobs" or "Submitted 1 job" turns on the search for listed
    // bullets in ids.
    static const Regex regex(R"((?m)^Submitted \d+ jobs?\b)");
    return regex;
}

const Regex& listedID()
{
    // Captures an id that is a bullet's first word: "- ", then the id, then a space or the end of
    // the line.
    static const Regex regex(R"((?m)^\s*-\s+()" + std::string(uuidPattern) + R"()(?=\s|$))", Regex::caseInsensitive);
    return regex;
}

const Regex& labelledID()
{
    // Accepts job_id, job-id, jobId, "job id" and jobid, with an optional quote before ":" or "=".
    // The match is refused after a letter, digit or underscore, so "subjob_id" is skipped.
    static const Regex regex(R"((?<![A-Za-z0-9_])job[\s_-]?id["']?\s*[:=]\s*["']?()" + std::string(uuidPattern) + ")",
        Regex::caseInsensitive);
    return regex;
}

// The linear search keeps only the first occurrence of an id, at its first position.
void appendNew(std::vector<std::string>& ids, std::string id)
{
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(std::move(id));
}

void collect(const JSONValue& value, std::string_view parentKey, std::vector<MediaJobs::FoundObject>& found);

void collectMembers(const JSONObject& object, std::vector<MediaJobs::FoundObject>& found)
{
    // Members are sorted by key, so the walk order does not depend on the object's own member
    // order. That order decides which object wins for a repeated id.
    std::vector<const JSONObject::Member*> members;
    for (const JSONObject::Member& member : object)
        members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const JSONObject::Member* member : members)
        collect(member->second, member->first, found);
}

void collect(const JSONValue& value, std::string_view parentKey, std::vector<MediaJobs::FoundObject>& found)
{
    if (const JSONObject* object = value.asObject()) {
        found.push_back({ object, false });
        collectMembers(*object, found);
    } else if (const JSONValue::Array* array = value.asArray()) {
        // Only objects directly inside a "jobs" or "generations" array are marked, which lets
        // jobID fall back to their "id". Array elements that are arrays or scalars are skipped.
        const bool inJobs = parentKey == "jobs" || parentKey == "generations";
        for (const JSONValue& element : *array) {
            if (const JSONObject* object = element.asObject()) {
                found.push_back({ object, inJobs });
                collectMembers(*object, found);
            }
        }
    }
}

std::optional<URL> https(const JSONValue* value)
{
    const std::string* text = value ? value->asString() : nullptr;
    if (!text || !text->starts_with("https://"))
        return std::nullopt;
    return URL::parse(*text);
}

std::string statusText(const JSONValue* status)
{
    if (!status)
        return "";
    if (const std::string* text = status->asString())
        return text::lowercased(*text);
    // Whole numbers below 1e15 are cast exactly to a 64-bit integer, so 3.0 becomes "3". Other
    // numbers use the JSON serialization.
    if (std::optional<double> number = status->doubleValue()) {
        if (std::trunc(*number) == *number && std::fabs(*number) < 1e15)
            return std::to_string(static_cast<std::int64_t>(*number));
        return JSONValue(*number).serialized();
    }
    return "";
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), text) != words.end();
}

} // namespace

const std::vector<std::string_view>& MediaJobs::generators()
{
    static const std::vector<std::string_view> names { "generate_image", "generate_image_batch", "upscale_image",
        "remove_background", "outpaint_image", "reframe", "generate_video", "generate_video_batch", "upscale_video",
        "motion_control", "generate_audio", "generate_audio_batch", "voice_change", "dubbing",
        "ai_influencer_generate", "build_ai_influencer", "ads_studio_generate", "execute_preset" };
    return names;
}

std::optional<std::pair<std::string, std::string>> MediaJobs::split(std::string_view tool)
{
    if (!tool.starts_with("mcp__"))
        return std::nullopt;
    // For example, "mcp__srv__generate_image" gives ("srv", "generate_image"). The first "__"
    // after the prefix ends the server part, so the tool part may itself contain "__". An empty
    // server part is refused.
    std::string_view rest = tool.substr(5);
    std::size_t cut = rest.find("__");
    if (cut == std::string_view::npos || cut == 0)
        return std::nullopt;
    return std::pair { std::string(rest.substr(0, cut)), std::string(rest.substr(cut + 2)) };
}

bool MediaJobs::startsCard(std::string_view tool)
{
    std::optional<std::pair<std::string, std::string>> parts = split(tool);
    if (!parts)
        return false;
    const auto& names = generators();
    // Matching looks at the tool part only, whatever the server is.
    return std::find(names.begin(), names.end(), parts->second) != names.end();
}

std::optional<std::string> MediaJobs::waitTool(std::string_view tool)
{
    std::optional<std::pair<std::string, std::string>> parts = split(tool);
    if (!parts)
        return std::nullopt;
    return "mcp__" + parts->first + "__jobs_wait";
}

JSONValue MediaJobs::waitInput(const std::vector<MediaJob>& jobs)
{
    JSONValue::Array list;
    // Takes at most 12 entries, and index is the job's position in the list, counted from 0.
    for (std::size_t index = 0; index < jobs.size() && index < 12; ++index)
        list.push_back(JSONValue::object({ { "index", JSONValue(static_cast<double>(index)) },
            { "job_id", JSONValue(jobs[index].id) } }));
    return JSONValue::object({ { "jobs", JSONValue(std::move(list)) }, { "timeout_seconds", JSONValue(0) } });
}

std::optional<JSONValue> MediaJobs::parse(std::string_view text)
{
    try {
        // Bad JSON comes back as an exception from JSONValue::parse and is turned into nothing.
        return JSONValue::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<MediaJobs::FoundObject> MediaJobs::objects(const JSONValue& value)
{
    std::vector<FoundObject> found;
    collect(value, {}, found);
    return found;
}

std::optional<std::string> MediaJobs::jobID(const JSONObject& object, bool inJobs)
{
    const JSONValue* value = object.find("job_id");
    if (!value)
        value = object.find("jobId");
    // "id" counts only for objects in a jobs array, so an unrelated "id" elsewhere is not taken. A
    // present but non-string "job_id" gives nothing, and "jobId" is then not tried.
    if (!value && inJobs)
        value = object.find("id");
    if (const std::string* text = value ? value->asString() : nullptr)
        return *text;
    return std::nullopt;
}

std::vector<std::string> MediaJobs::ids(std::string_view resultText)
{
    std::vector<std::string> result;
    if (std::optional<JSONValue> value = parse(resultText)) {
        for (const FoundObject& found : objects(*value)) {
            std::optional<std::string> id = jobID(*found.object, found.inJobs);
            // Only values that are whole UUIDs are kept.
            if (id && wholeUUID().matchesWhole(*id))
                appendNew(result, std::move(*id));
        }
        // When the JSON gives any id, the text patterns are not tried.
        if (!result.empty())
            return result;
    }
    // A text too costly to search counts as one without ids: nothing here fails.
    try {
        // Bullet ids are searched only after a "Submitted" line. If that search finds none, the
        // labelled ids are searched instead.
        if (submittedLine().matches(resultText)) {
            for (const Regex::Match& match : listedID().allMatches(resultText))
                appendNew(result, std::string(resultText.substr(match.groups[0]->offset, match.groups[0]->length)));
            if (!result.empty())
                return result;
        }
        for (const Regex::Match& match : labelledID().allMatches(resultText))
            appendNew(result, std::string(resultText.substr(match.groups[0]->offset, match.groups[0]->length)));
    } catch (const RegexError&) {
    }
    return result;
}

std::optional<URL> MediaJobs::resultURL(const JSONObject& object)
{
    // Tried in this order: result_url, url, the first of result_urls, the url of the first results
    // object, then result.url. The first https address found wins.
    if (std::optional<URL> url = https(object.find("result_url")))
        return url;
    if (std::optional<URL> url = https(object.find("url")))
        return url;
    if (const JSONValue* list = object.find("result_urls"); list && list->asArray() && !list->asArray()->empty())
        if (std::optional<URL> url = https(&list->asArray()->front()))
            return url;
    if (const JSONValue* list = object.find("results"); list && list->asArray() && !list->asArray()->empty())
        if (const JSONObject* first = list->asArray()->front().asObject())
            if (std::optional<URL> url = https(first->find("url")))
                return url;
    if (const JSONValue* result = object.find("result"); result && result->asObject())
        if (std::optional<URL> url = https(result->asObject()->find("url")))
            return url;
    return std::nullopt;
}

MediaJob::Kind MediaJobs::kind(const JSONValue* type, const URL& url)
{
    if (const std::string* text = type ? type->asString() : nullptr) {
        std::string lower = text::lowercased(*text);
        // A recognised type string decides the kind before the URL is looked at.
        if (lower == "image")
            return MediaJob::Kind::image;
        if (lower == "video")
            return MediaJob::Kind::video;
        if (lower == "audio")
            return MediaJob::Kind::audio;
    }
    std::string path = url.path();
    // For example, "/out/clip.MP4" gives the name "clip.MP4" and the extension "mp4", so the kind
    // is video. With no "/" the whole path is the name, and with no dot the kind is image.
    std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string_view::npos ? "" : text::lowercased(name.substr(dot + 1));
    if (isOneOf(extension, { "mp4", "mov", "webm" }))
        return MediaJob::Kind::video;
    if (isOneOf(extension, { "mp3", "wav", "m4a", "ogg" }))
        return MediaJob::Kind::audio;
    return MediaJob::Kind::image;
}

std::vector<MediaJob> MediaJobs::update(const std::vector<MediaJob>& jobs, std::string_view reportText)
{
    std::optional<JSONValue> report = parse(reportText);
    if (!report)
        return jobs;
    std::vector<std::pair<std::string, const JSONObject*>> index;
    std::set<std::string> seen;
    for (const FoundObject& found : objects(*report)) {
        std::optional<std::string> id = jobID(*found.object, found.inJobs);
        // The first object found for each id wins, in the sorted depth-first order of objects.
        if (id && seen.insert(*id).second)
            index.emplace_back(std::move(*id), found.object);
    }
    const JSONValue* allTerminalValue = report->find("all_terminal");
    // Only a true boolean "all_terminal" on the top-level report counts.
    const bool allTerminal = allTerminalValue && allTerminalValue->boolValue() == true;

    std::vector<MediaJob> result = jobs;
    for (MediaJob& job : result) {
        // Done and failed jobs are never changed again.
        if (job.status != MediaJob::Status::pending)
            continue;
        auto entry = std::find_if(index.begin(), index.end(), [&](const auto& pair) { return pair.first == job.id; });
        // Jobs missing from the report stay pending, even when all_terminal is true.
        if (entry == index.end())
            continue;
        const JSONObject& object = *entry->second;
        const std::string status = statusText(object.find("status"));
        // The status is compared in lower case, so "COMPLETED" counts. A completed job with no
        // https URL is done, with no url and no kind.
        if (isOneOf(status, { "completed", "complete", "succeeded", "success", "done", "finished" })) {
            job.status = MediaJob::Status::done;
            job.url = resultURL(object);
            job.kind = job.url ? std::optional(kind(object.find("type"), *job.url)) : std::nullopt;
        } else if (allTerminal
            || isOneOf(status, { "failed", "failure", "error", "errored", "canceled", "cancelled", "nsfw", "rejected" })) {
            job.status = MediaJob::Status::failed;
            job.url.reset();
            job.kind.reset();
        }
    }
    return result;
}

} // namespace zephra
