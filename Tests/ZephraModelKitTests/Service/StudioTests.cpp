#include "ServiceTestSupport.h"

#include "ZephraModelKit/Service/ZephraStudio.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/FileContent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

using namespace zephra;
using namespace zephra::testing;

namespace {

JSONValue json(std::string_view text)
{
    return JSONValue::parse(text);
}

TEST(StudioValues, CatalogueEntries)
{
    // A known id alone is enough. The label falls back to the id, the tool is disabled, there are
    // no models or defaults, and the minimum prompt length is 1.
    auto video = ZephraStudio::tool(json(R"({"id":"video"})"));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->label, "video");
    EXPECT_FALSE(video->enabled);
    EXPECT_TRUE(video->models.empty());
    EXPECT_TRUE(video->defaults.empty());
    EXPECT_EQ(video->promptMin, 1);
    // No stated maximum: the service's own check is the limit.
    EXPECT_EQ(video->promptMax, std::numeric_limits<std::int64_t>::max());

    // The id must match exactly, so a capital letter, a leading space or an unknown id all yield
    // nothing, as do a non-object and an object without an id.
    for (auto text : { R"({"id":"Image"})", R"({"id":" image"})", R"({"id":"music"})", "3", R"({"label":"x"})" })
        EXPECT_FALSE(ZephraStudio::tool(json(text))) << text;

    // Model entries without an id or that are not objects ({"label":"X"}, 5) are dropped. A model
    // without a label takes its id and an empty caption. A prompt min of 2.5 reads as 3 and -2.5
    // as -3, so halves move away from zero, while a string min is ignored and 1 is kept.
    auto image = ZephraStudio::tool(json(R"({"id":"image","label":"Imagem","enabled":true,
        "models":[{"id":"m1"},{"label":"X"},5,{"id":"m2","label":"M2","caption":"c","options":{"q":[1]}}],
        "defaults":{"size":"1024"},"prompt":{"min":2.5,"max":4000}})"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->models,
        (std::vector<StudioModel> { { "m1", "m1", "", {} }, { "m2", "M2", "c", *json(R"({"q":[1]})").asObject() } }));
    EXPECT_EQ(image->defaults, *json(R"({"size":"1024"})").asObject());
    EXPECT_EQ(image->promptMin, 3);
    EXPECT_EQ(image->promptMax, 4000);
    EXPECT_EQ(ZephraStudio::tool(json(R"({"id":"audio","prompt":{"min":-2.5}})"))->promptMin, -3);
    EXPECT_EQ(ZephraStudio::tool(json(R"({"id":"audio","prompt":{"min":"2"}})"))->promptMin, 1);
}

TEST(StudioValues, Dates)
{
    auto at = [](const char* text) { return ZephraStudio::date(std::string(text)); };
    Date noon = *parseISO8601("2025-03-01T12:00:00Z");
    EXPECT_EQ(at("2025-03-01T12:00:00Z"), noon);
    // The half second is kept exactly.
    EXPECT_EQ(at("2025-03-01T12:00:00.5Z"), noon.adding(0.5));
    // The fraction .123456 comes out as 0.123 within 1e-6, so digits past the millisecond are
    // dropped.
    EXPECT_NEAR(at("2025-03-01T12:00:00.123456+00:00")->secondsSince(noon), 0.123, 1e-6);
    // The -03:00 offset puts the instant three hours later in UTC, so the value is 10800.123
    // seconds after noon.
    EXPECT_NEAR(at("2025-03-01T12:00:00.123456789-03:00")->secondsSince(noon), 3 * 3600 + 0.123, 1e-6);
    // A fraction without a zone and a bare date are both refused.
    EXPECT_FALSE(at("2025-03-01T12:00:00.123"));
    EXPECT_FALSE(at("2025-03-01"));
    EXPECT_FALSE(ZephraStudio::date(std::nullopt));
}

TEST(StudioValues, Items)
{
    // Of the three media entries, the first has no kind and is dropped. The image entry's
    // "thumbURL" and string "seconds" are ignored. The video entry's bad url becomes nullopt while
    // "thumbUrl" and the numeric 4.5 are read.
    auto item = ZephraStudio::itemFrom(json(R"({"id":"g1","tool":"image","status":"ready","createdAt":"2025-03-01T12:00:00Z",
        "credits":12.5,"prompt":"gato","model":"img-1","options":{"q":"high"},
        "media":[{"url":"https://cdn.example/a.png"},{"kind":"image","url":"https://cdn.example/b.png","thumbURL":"https://cdn.example/t.png","aspect":"1:1","seconds":"3"},
                 {"kind":"video","url":"not a url","thumbUrl":"https://cdn.example/t.jpg","seconds":4.5}]})"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->credits, 12.5);
    ASSERT_EQ(item->media.size(), 2u);
    EXPECT_EQ(item->media[0],
        (StudioMedia { StudioTool::image, URL::parse("https://cdn.example/b.png"), std::nullopt, "1:1", std::nullopt }));
    EXPECT_EQ(item->media[1],
        (StudioMedia { StudioTool::video, std::nullopt, URL::parse("https://cdn.example/t.jpg"), std::nullopt, 4.5 }));

    // Credits given as a string read as 0 rather than failing the item.
    EXPECT_EQ(ZephraStudio::itemFrom(json(R"({"id":"g","tool":"audio","status":"failed","createdAt":"2025-03-01T12:00:00Z","credits":"3"})"))
                  ->credits,
        0);
    // A missing createdAt, an unknown tool, an unknown status or a non-object each reject the
    // whole item.
    for (auto text : { R"({"id":"g","tool":"image","status":"ready"})", R"({"id":"g","tool":"gif","status":"ready","createdAt":"2025-03-01T12:00:00Z"})",
             R"({"id":"g","tool":"image","status":"done","createdAt":"2025-03-01T12:00:00Z"})", "[]" })
        EXPECT_FALSE(ZephraStudio::itemFrom(json(text))) << text;
}

TEST(StudioValues, BodyAndReferences)
{
    StudioDraft draft { StudioTool::image, "img-1", " gato ", *json(R"({"q":"high"})").asObject(), {} };
    // The prompt is sent untrimmed, and with the flag on, the references key is present even when
    // empty.
    EXPECT_EQ(ZephraStudio::body(draft, true),
        json(R"({"tool":"image","model":"img-1","prompt":" gato ","options":{"q":"high"},"references":[]})"));
    EXPECT_FALSE(ZephraStudio::body(draft, false).find("references"));

    std::string webp12 = "RIFF\x10\x00\x00\x00WEBP";
    webp12.resize(12);
    webp12.replace(8, 4, "WEBP");
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    // Each reference becomes a data URL whose type follows its bytes. The 12-byte WEBP-tagged data
    // is labelled png, while the same with one byte more is labelled webp. Empty data is labelled
    // png with an empty payload.
    draft.references = { webp12, webp12 + "V", jpeg, "" };
    auto references = *ZephraStudio::body(draft, true)["references"]->asArray();
    ASSERT_EQ(references.size(), 4u);
    EXPECT_EQ(references[0], JSONValue("data:image/png;base64," + base64::encode(webp12)));
    EXPECT_EQ(references[1], JSONValue("data:image/webp;base64," + base64::encode(webp12 + "V")));
    EXPECT_EQ(references[2], JSONValue("data:image/jpeg;base64,/9j/4A=="));
    EXPECT_EQ(references[3], JSONValue("data:image/png;base64,"));

    draft.tool = StudioTool::video;
    // For a video draft, references are left out even when asked for.
    EXPECT_FALSE(ZephraStudio::body(draft, true).find("references"));
}

TEST(StudioValues, QuoteAndPriceChange)
{
    // Missing fields give zero credits and ok false. Credits of 10.5 read as 11, and the string
    // "available" reads as 0.
    EXPECT_EQ(ZephraStudio::quoteFrom(json("{}")), (StudioQuote { 0, 0, false }));
    EXPECT_EQ(ZephraStudio::quoteFrom(json(R"({"credits":10.5,"available":"9","ok":true})")), (StudioQuote { 11, 0, true }));
    // A price change needs both the price_changed error and numeric credits.
    EXPECT_EQ(ZephraStudio::priceChange(json(R"({"error":"price_changed","credits":40})")), StudioPriceChanged(40, ""));
    EXPECT_FALSE(ZephraStudio::priceChange(json(R"({"error":"price_changed","credits":"40"})")));
    EXPECT_FALSE(ZephraStudio::priceChange(json(R"({"error":"conflict","credits":40})")));

    EXPECT_EQ(StudioChoice::fromJSON(json(R"({"id":"a","label":"A"})")), (StudioChoice { "a", "A" }));
    // A choice without a label is an error, not a default.
    EXPECT_THROW(StudioChoice::fromJSON(json(R"({"id":"a"})")), JSONError);
    EXPECT_EQ((StudioChoice { "a", "A" }).toJSON(), json(R"({"id":"a","label":"A"})"));
}

TEST(StudioValues, FileExtensions)
{
    auto media = [](StudioTool kind, const char* url) {
        return StudioMedia { kind, url ? URL::parse(url) : std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    };
    // The extension comes from the URL path, lowercased, with the query ignored. With no
    // extension, or one that does not fit the kind (mp4 on an image), the kind's default is used:
    // png, mp4 or wav.
    EXPECT_EQ(ZephraStudio::fileExtension(media(StudioTool::image, "https://cdn.example/a/b.JPG?sig=x.png")), "jpg");
    EXPECT_EQ(ZephraStudio::fileExtension(media(StudioTool::video, "https://cdn.example/a/clip")), "mp4");
    EXPECT_EQ(ZephraStudio::fileExtension(media(StudioTool::audio, nullptr)), "wav");
    EXPECT_EQ(ZephraStudio::fileExtension(media(StudioTool::image, "https://cdn.example/a.mp4")), "png");
    EXPECT_EQ(ZephraStudio::fileExtension(media(StudioTool::audio, "https://cdn.example/s.flac")), "flac");
}

TEST(StudioValues, AmbiguousCreateFailures)
{
    // Returns true for a 409 conflict, a 503 overloaded, a non-JSON 502, network and
    // invalid-response errors and cancellation. It returns false for price_changed,
    // duplicate_request, provider_unavailable and prompt_too_long, and only price_changed yields a
    // price through changedPrice.
    auto ambiguous = [](auto error) { return ZephraStudio::isAmbiguousCreateFailure(std::make_exception_ptr(error)); };
    auto created = [](int status, std::string body) { return ZephraStudio::createFailure(body, status); };
    EXPECT_FALSE(ZephraStudio::isAmbiguousCreateFailure(created(409, R"({"error":"price_changed","credits":55})")));
    EXPECT_EQ(ZephraStudio::changedPrice(created(409, R"({"error":"price_changed","credits":55})")), 55);
    EXPECT_TRUE(ZephraStudio::isAmbiguousCreateFailure(created(409, R"({"error":"conflict"})")));
    EXPECT_FALSE(ZephraStudio::isAmbiguousCreateFailure(created(409, R"({"error":"duplicate_request"})")));
    EXPECT_FALSE(ZephraStudio::isAmbiguousCreateFailure(created(503, R"({"error":"provider_unavailable"})")));
    EXPECT_TRUE(ZephraStudio::isAmbiguousCreateFailure(created(503, R"({"error":"overloaded"})")));
    EXPECT_TRUE(ZephraStudio::isAmbiguousCreateFailure(created(502, "<html>Bad gateway</html>")));
    EXPECT_FALSE(ZephraStudio::isAmbiguousCreateFailure(created(400, R"({"error":"prompt_too_long"})")));
    EXPECT_TRUE(ambiguous(ProviderError::network("reset")));
    EXPECT_TRUE(ambiguous(ProviderError::invalidResponse("x")));
    EXPECT_TRUE(ambiguous(CancellationError()));
    EXPECT_FALSE(ZephraStudio::changedPrice(std::make_exception_ptr(ProviderError::network("x"))));
}

class StudioClientTest : public ::testing::Test {
protected:
    ZephraServiceStandIn service;
    TokenSource tokens;
    ZephraStudio studio { *URL::parse(service.baseURL()), tokens.provider(), std::make_shared<HTTPClient>() };
    // Below the working folder (the build tree), not the shared /tmp.
    std::filesystem::path folder
        = std::filesystem::current_path() / ("studio-scratch-" + UUID::random().lowerText().substr(0, 8));

    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void reply(const std::string& path, std::string body, int status = 200)
    {
        service.server().enqueue(path, gateway::raw(status, std::move(body)));
    }
    StudioDraft draft(StudioTool tool = StudioTool::image)
    {
        return { tool, "img-1", "um gato ao sol", {}, { std::string("\x89PNG\r\n\x1a\n", 8) } };
    }
};

TEST_F(StudioClientTest, CatalogueQuoteCreateListItemDelete)
{
    auto tools = studio.catalog();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[1].id, StudioTool::video);

    auto quote = studio.quote(draft());
    EXPECT_TRUE(quote.ok);
    // Quotes never send references, even though the draft has one.
    EXPECT_FALSE(service.requests().back().json().find("references"));

    UUID id = UUID::random();
    auto items = studio.create(draft(), id, quote.credits);
    ASSERT_EQ(items.size(), 1u);
    auto sent = service.requests().back().json();
    // The request id goes out as lowercase UUID text, and the quoted credits as expectedCredits.
    EXPECT_EQ(sent["clientRequestId"], JSONValue(id.lowerText()));
    EXPECT_EQ(sent["expectedCredits"], JSONValue(quote.credits));
    EXPECT_EQ(sent["references"]->asArray()->size(), 1u);
    // The same request id does not make a second generation.
    EXPECT_EQ(studio.create(draft(), id, quote.credits), items);

    studio.create(draft(StudioTool::video), UUID::random(), 50);
    studio.create(draft(StudioTool::video), UUID::random(), 50);
    studio.create(draft(StudioTool::video), UUID::random(), 50);
    auto first = studio.list(StudioTool::video, std::nullopt);
    EXPECT_EQ(service.requests().back().query, "tool=video");
    ASSERT_EQ(first.items.size(), 2u);
    ASSERT_TRUE(first.nextCursor);
    auto second = studio.list(StudioTool::video, first.nextCursor);
    EXPECT_EQ(second.items.size(), 1u);
    EXPECT_FALSE(second.nextCursor);
    studio.list(std::nullopt, std::nullopt);
    // Listing without a tool sends no query string at all, not an empty one.
    EXPECT_FALSE(service.requests().back().hasQuery);

    EXPECT_EQ(studio.item(items[0].id), items[0]);
    EXPECT_EQ(service.requests().back().path, "/api/v1/agent/studio/generations/" + items[0].id);
    studio.deleteItem(items[0].id);
    EXPECT_EQ(service.requests().back().method, "DELETE");
    EXPECT_FALSE(studio.item(items[0].id)); // 404: gone, no error
    // Deleting again is an error with status 404, unlike reading the item.
    EXPECT_EQ(providerErrorOf([&] { studio.deleteItem(items[0].id); }).status(), 404);
}

TEST_F(StudioClientTest, CreateRefusalsAndUnreadableReplies)
{
    try {
        studio.create(draft(), UUID::random(), 3);
        ADD_FAILURE();
    } catch (const StudioPriceChanged& changed) {
        EXPECT_EQ(changed.credits, 10);
        EXPECT_EQ(changed.message, "O preço mudou para 10 créditos.");
    }
    // One unreadable item (it has no createdAt) makes the whole create fail, though the other item
    // is valid.
    reply("/api/v1/agent/studio/generations", R"({"items":[{"id":"a","tool":"image","status":"ready","createdAt":"2025-03-01T12:00:00Z"},
        {"id":"b","tool":"image","status":"ready"}]})");
    EXPECT_EQ(providerErrorOf([&] { studio.create(draft(), UUID::random(), 10); }).detail(),
        "the studio created items the app could not read");
    // A reply with no items list gives an empty result, not an error.
    reply("/api/v1/agent/studio/generations", "{}");
    EXPECT_TRUE(studio.create(draft(), UUID::random(), 10).empty());
    reply("/api/v1/agent/studio/catalog", "<html>");
    EXPECT_EQ(providerErrorOf([&] { studio.catalog(); }).detail(), "the studio response is not valid JSON");

    // With no credits left, the failure is reported as out of credits.
    service.setCredits(0);
    auto broke = providerErrorOf([&] { studio.create(draft(), UUID::random(), 10); });
    EXPECT_TRUE(broke.isOutOfCredits());
}

TEST_F(StudioClientTest, ItemRules)
{
    // An item missing its fields fails to read, and the message names the id.
    reply("/api/v1/agent/studio/generations/x", R"({"id":"x"})");
    EXPECT_EQ(providerErrorOf([&] { studio.item("x"); }).detail(), "the studio item x could not be read");
    service.server().enqueue("/api/v1/agent/studio/generations/x", gateway::refused(500, "boom"));
    EXPECT_EQ(providerErrorOf([&] { studio.item("x"); }).status(), 500);

    // Ids become path segments: separators and dot segments never go out.
    std::size_t before = service.requests().size();
    // Empty, dot and slash-bearing ids are refused before any request. The unchanged request count
    // shows that nothing reached the server.
    for (std::string bad : { "", "..", ".", "a/b", "../credits" }) {
        EXPECT_EQ(providerErrorOf([&] { studio.item(bad); }).kind(), ProviderError::Kind::invalidResponse) << bad;
        EXPECT_THROW(studio.deleteItem(bad), ProviderError) << bad;
    }
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(StudioClientTest, DownloadReplacesTheFileOnlyOnSuccess)
{
    service.addMedia("a.png", "new picture");
    auto destination = folder / "gato.png";
    {
        std::ofstream(destination) << "old picture";
    }
    // An existing file is overwritten on success.
    ZephraStudio::download(*URL::parse(service.baseURL() + "media/a.png"), destination, nullptr);
    EXPECT_EQ(readFile(destination), "new picture");
    // Media URLs are fetched without the Authorization header.
    EXPECT_FALSE(service.requests().back().header("Authorization"));

    try {
        ZephraStudio::download(*URL::parse(service.baseURL() + "media/gone.png"), destination, nullptr);
        ADD_FAILURE();
    } catch (const StudioDownloadError& error) {
        // The missing file maps to the expired error.
        EXPECT_EQ(error, StudioDownloadError::expired());
    }
    service.server().enqueue("/media/broken.png", gateway::raw(500, "oops"));
    try {
        ZephraStudio::download(*URL::parse(service.baseURL() + "media/broken.png"), destination, nullptr);
        ADD_FAILURE();
    } catch (const StudioDownloadError& error) {
        // Other failing statuses keep their code.
        EXPECT_EQ(error, StudioDownloadError::status(500));
    }
    // The connection drops after part of the body, so the download throws HTTPError, keeps the
    // earlier file intact and leaves no partial file in the folder.
    ScriptedReply cut = gateway::raw(200, "half of the");
    cut.dropAfterChunks = true;
    service.server().enqueue("/media/cut.png", cut);
    EXPECT_THROW(ZephraStudio::download(*URL::parse(service.baseURL() + "media/cut.png"), destination, nullptr),
        HTTPError);
    EXPECT_EQ(readFile(destination), "new picture");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1); // no temporary left

    // These addresses are refused with invalid_argument before any transfer, and the file stays as
    // it was.
    for (const char* address : { "file:///etc/passwd", "http://cdn.example.com/a.png", "ftp://cdn.example.com/a" })
        EXPECT_THROW(ZephraStudio::download(*URL::parse(address), destination, nullptr), std::invalid_argument);
    EXPECT_EQ(readFile(destination), "new picture");
}

} // namespace
