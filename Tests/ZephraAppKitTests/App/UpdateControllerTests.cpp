// The updater against a loopback stand-in of the update server. The feed
// and archive addresses are https; the test's transport carries them to the
// stand-in on 127.0.0.1 through the real HTTP client. The archive and its
// signature are the one-byte message of RFC 8032's second test vector.

#include "ZephraAppKit/App/AppUpdater.h"

#include "Peers/ScratchFolder.h"
#include "Peers/StandInServer.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Hex.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <fstream>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// The raw public key bytes; dependencies() hands them to the controller Base64-encoded, as the
// feed's own fields are.
const std::string publicKey = hex::decode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c").value();
// The 64-byte signature over `archive`, which offer() Base64-encodes into the feed by default.
const std::string signature = hex::decode("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                          "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")
                                  .value();
// The one-byte archive body served at the archive path and expected back in the installed file.
const std::string archive = "\x72";

struct UpdateServer {
    StandInServer server;
    // Its own client, gone before the server, so no kept-alive connection
    // holds the server's end.
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
    ScratchFolder downloads;
    // Paths passed to the install callback, in call order; empty means install was never called.
    std::vector<fs::path> installed;

    // https://updates.zephra.test/<path> → the stand-in, over plain HTTP.
    UpdateController::Fetch fetch()
    {
        return [this](const URL& address, std::size_t limit, std::stop_token token) {
            EXPECT_EQ(address.scheme(), "https");
            auto local = URL::parse(server.baseURL() + address.path().substr(1)).value();
            // The stop token is passed through, so cancelling the check cancels the request in
            // flight.
            auto response = client->send(HTTPRequest(local), token);
            // Any status other than 200 reaches the controller as a thrown error, which is how the
            // fetch reports failure.
            if (response->status() != 200)
                throw std::runtime_error("status " + std::to_string(response->status()));
            // Reads one byte past the limit so that a body at the limit can be told from one over
            // it. With limit 10, reading 11 bytes means too large, while reading 10 passes.
            std::string body = response->readAll(limit + 1);
            if (body.size() > limit)
                throw std::runtime_error("too large");
            return body;
        };
    }

    // Queues one feed reply and one archive reply. The feed declares bytes.size() as the length
    // and signed_ as the signature, so passing other bytes or another signature makes them
    // disagree with the real key.
    void offer(const std::string& version, const std::string& bytes, const std::string& signed_ = signature)
    {
        std::string feed = R"({"version": ")" + version + R"(", "url": "https://updates.zephra.test/zephra-one.tar.gz", "length": )"
            + std::to_string(bytes.size()) + R"(, "signature": ")" + base64::encode(signed_) + R"("})";
        server.enqueue("/feed.json", ScriptedReply { .contentType = "application/json", .chunks = { feed } });
        server.enqueue("/zephra-one.tar.gz", ScriptedReply { .contentType = "application/octet-stream", .chunks = { bytes } });
    }

    // The default feed address is https, so the scheme check in fetch() passes. currentVersion
    // 1.3.0 is the baseline the feed is compared against: 1.4.0 is newer, while 1.3.0 and 1.2.9
    // are not.
    UpdateController::Dependencies dependencies(const std::string& feed = "https://updates.zephra.test/feed.json")
    {
        return UpdateController::Dependencies {
            .feed = URL::parse(feed).value(),
            .publicKey = base64::encode(publicKey),
            .currentVersion = "1.3.0",
            .downloads = downloads.path(),
            .fetch = fetch(),
            .install = [this](const fs::path& path, const UpdateFeed&) { installed.push_back(path); },
        };
    }

    // The paths the server was asked for, in its order, so tests can check what was fetched and
    // what was not.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> result;
        for (const auto& request : server.requests())
            result.push_back(request.path);
        return result;
    }
};

// Reads the whole file in binary mode so the one-byte archive compares byte for byte.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The feed and then the archive are fetched, in that order. The callback hears only downloading
// before the final installed outcome, and install gets a file holding exactly the archive bytes.
TEST(UpdateController, AVerifiedArchiveIsInstalled)
{
    UpdateServer u;
    u.offer("1.4.0", archive);
    std::vector<UpdateController::Status> heard;
    // The third argument receives interim statuses; the returned outcome carries the final status
    // and any failure text.
    auto outcome = UpdateController::check(u.dependencies(), {}, [&](auto status) { heard.push_back(status); });
    EXPECT_EQ(outcome.status, UpdateController::Status::installed) << outcome.failure;
    EXPECT_EQ(heard, std::vector { UpdateController::Status::downloading });
    ASSERT_EQ(u.installed.size(), 1u);
    EXPECT_EQ(contents(u.installed.front()), archive);
    EXPECT_EQ(u.paths(), (std::vector<std::string> { "/feed.json", "/zephra-one.tar.gz" }));
}

// Altering either side of the signature check must fail with a message containing "assinatura". It
// must also leave install uncalled and the downloads folder empty.
TEST(UpdateController, AnArchiveThatDoesNotVerifyIsNeverInstalled)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string signed_;
    };
    std::string flippedSignature = signature;
    // XOR with 0x40 flips a single bit of byte 10. The signature keeps its 64-byte length, so the
    // feed still parses and the failure can only come from verification.
    flippedSignature[10] = static_cast<char>(flippedSignature[10] ^ 0x40);
    const Case cases[] = {
        { "a flipped byte in the archive", "\x73", signature },
        { "a flipped byte in the signature", archive, flippedSignature },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and folder for each case, so one case's queued replies and files never
        // reach the next.
        UpdateServer u;
        u.offer("1.4.0", c.bytes, c.signed_);
        auto outcome = UpdateController::check(u.dependencies(), {});
        EXPECT_EQ(outcome.status, UpdateController::Status::failed);
        EXPECT_NE(outcome.failure.find("assinatura"), std::string::npos) << outcome.failure;
        EXPECT_TRUE(u.installed.empty());
        EXPECT_TRUE(fs::is_empty(u.downloads.path())) << "unverified bytes never reach the disk";
    }
}

// A feed version equal to or older than 1.3.0 ends the check as upToDate after fetching only the
// feed.
TEST(UpdateController, NothingNewerFetchesNoArchive)
{
    for (const char* version : { "1.3.0", "1.2.9" }) {
        UpdateServer u;
        u.offer(version, archive);
        EXPECT_EQ(UpdateController::check(u.dependencies(), {}).status, UpdateController::Status::upToDate);
        EXPECT_EQ(u.paths(), std::vector<std::string> { "/feed.json" });
    }
}

TEST(UpdateController, AnArchiveOfAnotherLengthIsRefused)
{
    UpdateServer u;
    // Written by hand because offer() always declares the true length. Here length 2 disagrees
    // with the one-byte archive that is served.
    std::string feed = R"({"version": "1.4.0", "url": "https://updates.zephra.test/zephra-one.tar.gz", "length": 2, "signature": ")"
        + base64::encode(signature) + R"("})";
    u.server.enqueue("/feed.json", ScriptedReply { .contentType = "application/json", .chunks = { feed } });
    u.server.enqueue("/zephra-one.tar.gz", ScriptedReply { .contentType = "application/octet-stream", .chunks = { archive } });
    // The signature does match the served byte, so this check must fail on the declared length and
    // install nothing.
    auto outcome = UpdateController::check(u.dependencies(), {});
    EXPECT_EQ(outcome.status, UpdateController::Status::failed);
    EXPECT_TRUE(u.installed.empty());
}

TEST(UpdateController, TheRealTransportRefusesPlainHTTP)
{
    UpdateServer u;
    u.offer("1.4.0", archive);
    auto dependencies = u.dependencies(u.server.baseURL() + "feed.json");
    dependencies.fetch = nullptr;
    // The check must fail, and the server must record no request at all.
    auto outcome = UpdateController::check(dependencies, {});
    EXPECT_EQ(outcome.status, UpdateController::Status::failed);
    EXPECT_TRUE(u.server.requests().empty());
}

TEST(AppUpdater, AnHTTPFeedIsNeverFetched)
{
    UpdateServer u;
    u.offer("1.4.0", archive);
    // An http UpdateFeedURL with an otherwise valid key and version.
    JSONObject info { { "UpdateFeedURL", u.server.baseURL() + "feed.json" }, { "UpdatePublicEDKey", base64::encode(publicKey) },
        { "CFBundleShortVersionString", "1.3.0" } };
    // The two false flags are the isolated and debug switches, so only the http address can keep
    // the updater from starting.
    AppUpdater updater(info, false, false, u.downloads.path(), u.fetch());
    EXPECT_FALSE(updater.controller());
    // Pumping events once confirms that nothing was fetched after construction either.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_TRUE(u.server.requests().empty());
}

// With an https feed, a key wrapped in whitespace and version 1.3.0, constructing the updater
// starts a check. Its progress is reported through Qt events on this thread, so the test pumps
// them until the controller is no longer busy.
TEST(AppUpdater, ChecksOnceAtStartAndReportsOnTheGUIThread)
{
    UpdateServer u;
    u.offer("1.4.0", archive);
    JSONObject info { { "UpdateFeedURL", "https://updates.zephra.test/feed.json" },
        { "UpdatePublicEDKey", " " + base64::encode(publicKey) + "\n" }, { "CFBundleShortVersionString", "1.3.0" } };
    std::vector<fs::path> installed;
    AppUpdater updater(info, false, false, u.downloads.path(), u.fetch(),
        [&](const fs::path& path, const UpdateFeed&) { installed.push_back(path); });
    ASSERT_TRUE(updater.controller());
    auto& controller = *updater.controller();
    EXPECT_TRUE(controller.busy());
    while (controller.busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(controller.status(), UpdateController::Status::installed) << controller.failure();
    EXPECT_EQ(installed.size(), 1u);

    // The first round sets isolated alone and the second sets debug alone; each flag on its own
    // must leave no controller.
    for (bool isolated : { true, false }) {
        AppUpdater off(info, isolated, !isolated, u.downloads.path(), u.fetch());
        EXPECT_FALSE(off.controller()) << "isolated or debug builds never update";
    }
}
