// Media-generation jobs: which calls start a card, finding job ids in
// results of any shape, and applying the server's job report.
#include "ZephraTranscriptCore/MediaJobs.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Two ids in the 8-4-4-4-12 hex form that the id search takes.
const std::string one = "0b7e3c1a-5d2f-4a8b-9c6d-1e2f3a4b5c6d";
const std::string two = "f00dcafe-1234-4abc-8def-0123456789ab";

// A call starts a card only with the "mcp__" prefix, a non-empty server, and a generate_ or
// execute_preset tool with no further "__". split cuts at the first "__" after the server and
// keeps the rest as the tool, or returns nullopt when there is no second separator. waitTool gives
// jobs_wait on the same server.
TEST(MediaJobs, ToolNames)
{
    EXPECT_TRUE(MediaJobs::startsCard("mcp__higgs__generate_video"));
    EXPECT_TRUE(MediaJobs::startsCard("mcp__any__execute_preset"));
    EXPECT_FALSE(MediaJobs::startsCard("mcp__higgs__jobs_wait"));
    EXPECT_FALSE(MediaJobs::startsCard("generate_video"));
    EXPECT_FALSE(MediaJobs::startsCard("mcp____generate_video")); // empty server
    EXPECT_FALSE(MediaJobs::startsCard("mcp__higgs__generate_video__x"));
    EXPECT_EQ(MediaJobs::split("mcp__s__a__b"), (std::pair<std::string, std::string> { "s", "a__b" }));
    EXPECT_EQ(MediaJobs::split("mcp__s__"), (std::pair<std::string, std::string> { "s", "" }));
    EXPECT_EQ(MediaJobs::split("mcp__s"), std::nullopt);
    EXPECT_EQ(MediaJobs::waitTool("mcp__higgs__generate_image"), "mcp__higgs__jobs_wait");
    EXPECT_EQ(MediaJobs::waitTool("Bash"), std::nullopt);
}

// The jobs alternate between pending and done, yet the first twelve are listed whatever their
// status, each with its index and id, and the timeout is zero.
TEST(MediaJobs, WaitInputListsTheFirstTwelve)
{
    std::vector<MediaJob> jobs;
    for (int i = 0; i < 15; ++i)
        jobs.push_back(MediaJob { "j" + std::to_string(i), i % 2 ? MediaJob::Status::done : MediaJob::Status::pending });
    JSONValue input = MediaJobs::waitInput(jobs);
    EXPECT_EQ(input["timeout_seconds"], JSONValue(0));
    const JSONValue::Array* listed = input["jobs"]->asArray();
    ASSERT_EQ(listed->size(), 12u);
    EXPECT_EQ((*listed)[11], JSONValue::object({ { "index", 11 }, { "job_id", "j11" } }));
}

TEST(MediaJobs, FindsIds)
{
    const std::string upper = "ABCDEF01-2345-4678-9ABC-DEF012345678";
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    // Inside JSON, "id" counts only under "jobs" or "generations". A value that is not an id is
    // skipped, and the raw text is searched next, so the note still yields an id. Keys are read in
    // ascending order. In plain text, the id keys may be spelled job_id, job-id or jobId in any
    // case, though "myjob_id" is not one of them. Uppercase hex is accepted, and the same id found
    // twice is listed once.
    const Case cases[] = {
        { R"({"jobs":[{"id":")" + one + R"("},{"id":")" + two + R"("}]})", { one, two } },
        { R"({"generations":[{"id":")" + one + R"("}], "status":"queued"})", { one } },
        // "id" counts only inside "jobs" or "generations"; then the text tries
        { R"({"items":[{"id":")" + one + R"("}]})", {} },
        { R"({"job_id":"not-a-uuid","note":"job_id: )" + two + R"("})", { two } },
        // keys are visited in ascending order, depth first
        { R"({"b":{"jobId":")" + two + R"("},"a":{"job_id":")" + one + R"("}})", { one, two } },
        { "Submitted 2 jobs\n- " + one + "\n  - " + two + "\n", { one, two } },
        { "- " + one + "\n- " + two + "\n", {} }, // listed ids need the "Submitted" line
        { "- " + one + "\nSubmitted 1 job\n", { one } },
        { "queued job_id: " + one + ", job-id=\"" + two + "\", myjob_id: " + upper, { one, two } },
        { "'jobId': '" + upper + "' and again JOB_ID: " + upper, { upper } },
        { "nothing here", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaJobs::ids(c.text), c.ids) << c.text;
}

TEST(MediaJobs, AppliesTheJobReport)
{
    auto pending = [](std::string id) { return MediaJob { std::move(id), MediaJob::Status::pending }; };

    // The status matches in any case, and the .MP4 extension, also in any case, makes the job a
    // video.
    std::vector<MediaJob> video = MediaJobs::update({ pending(one) },
        R"({"jobs":[{"job_id":")" + one + R"(","status":"COMPLETED","result_urls":["https://cdn.example/a/clip.MP4"]}]})");
    EXPECT_EQ(video[0].status, MediaJob::Status::done);
    EXPECT_EQ(video[0].url->text(), "https://cdn.example/a/clip.MP4");
    EXPECT_EQ(video[0].kind, MediaJob::Kind::video);

    // An explicit "type" outranks the extension of the result URL.
    std::vector<MediaJob> typed = MediaJobs::update({ pending(one) },
        R"([{"job_id":")" + one + R"(","status":"done","type":"Audio","result":{"url":"https://x.example/f.png"}}])");
    EXPECT_EQ(typed[0].kind, MediaJob::Kind::audio);

    // An http URL is not taken, so both url and kind stay empty while the status is done.
    std::vector<MediaJob> plainHTTP = MediaJobs::update({ pending(one) },
        R"({"job_id":")" + one + R"(","status":"success","url":"http://x.example/a.png"})");
    EXPECT_EQ(plainHTTP[0], (MediaJob { one, MediaJob::Status::done, std::nullopt, std::nullopt }));

    // An unknown status leaves the job pending, unless the report says all jobs are terminal; then
    // the job fails.
    const std::string unknownStatus = R"({"jobs":[{"job_id":"a","status":"rendering"}],"all_terminal":)";
    EXPECT_EQ(MediaJobs::update({ pending("a") }, unknownStatus + "false}")[0].status, MediaJob::Status::pending);
    EXPECT_EQ(MediaJobs::update({ pending("a") }, unknownStatus + "true}")[0].status, MediaJob::Status::failed);
    // A job the report does not mention stays pending even when all are terminal.
    EXPECT_EQ(MediaJobs::update({ pending("b") }, unknownStatus + "true}")[0].status, MediaJob::Status::pending);

    MediaJob done { "a", MediaJob::Status::done };
    // A job that is already done is not changed by a later report.
    EXPECT_EQ(MediaJobs::update({ done }, R"({"job_id":"a","status":"failed"})")[0], done);
    // The first object for an id wins.
    EXPECT_EQ(MediaJobs::update({ pending("a") }, R"([{"job_id":"a","status":"nsfw"},{"job_id":"a","status":"done"}])")[0]
                  .status,
        MediaJob::Status::failed);
    std::vector<MediaJob> jobs { pending("a"), done };
    // A report that is not JSON leaves every job as it was.
    EXPECT_EQ(MediaJobs::update(jobs, "not json"), jobs);
}

} // namespace
} // namespace zephra
