/*
 * Implements the client of the studio endpoints: enum/text mapping, lenient JSON readers for
 * tools, items, quotes and price changes, the request body writer, and the network methods built
 * on them. Every network method builds a ServiceRequest and passes it to call, which sends the
 * authorized request, skips reading the reply for DELETE, and otherwise demands JSON. create alone
 * sets a longer timeout and its own failure mapper, createFailure; isAmbiguousCreateFailure and
 * changedPrice later classify the errors it produces. download fetches media with the plain HTTP
 * client, without the access token, and writes it atomically.
 */
#include "ZephraModelKit/Service/ZephraStudio.h"

#include "ZephraModelKit/Service/GatewayHTTPError.h"
#include "ZephraModelKit/Service/ServiceReply.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"

#include <limits>

namespace zephra {

namespace reply = servicereply;

std::string_view toText(StudioTool tool)
{
    switch (tool) {
    case StudioTool::image:
        return "image";
    case StudioTool::video:
        return "video";
    case StudioTool::audio:
        return "audio";
    }
    // Reached only for a value outside the enum.
    return "image";
}

std::optional<StudioTool> studioToolFromText(std::string_view text)
{
    for (StudioTool tool : allStudioTools) {
        // The match is exact and case-sensitive, so "Image" yields nullopt.
        if (toText(tool) == text)
            return tool;
    }
    return std::nullopt;
}

std::string_view toText(StudioStatus status)
{
    switch (status) {
    case StudioStatus::pending:
        return "pending";
    case StudioStatus::ready:
        return "ready";
    case StudioStatus::failed:
        return "failed";
    }
    return "pending";
}

std::optional<StudioStatus> studioStatusFromText(std::string_view text)
{
    for (StudioStatus status : { StudioStatus::pending, StudioStatus::ready, StudioStatus::failed }) {
        if (toText(status) == text)
            return status;
    }
    return std::nullopt;
}

JSONValue StudioChoice::toJSON() const
{
    return JSONValue::object({ { "id", id }, { "label", label } });
}

// Unlike the other readers, this one throws (JSONError) when id or label is missing.
StudioChoice StudioChoice::fromJSON(const JSONValue& value)
{
    auto id = reply::string(value, "id");
    auto label = reply::string(value, "label");
    if (!id || !label)
        throw JSONError("a studio choice needs a string id and label");
    return { *id, *label };
}

const char* StudioDownloadError::what() const noexcept
{
    // An expired address takes precedence over the status text.
    if (m_expired)
        return "the media address has expired";
    // Built lazily on the first call, for example "the media address answered HTTP 500", and
    // reused by later calls.
    if (m_description.empty())
        m_description = "the media address answered HTTP " + std::to_string(m_status);
    return m_description.c_str();
}

namespace {

JSONObject objectOrEmpty(const JSONValue& value, std::string_view key)
{
    const JSONValue* member = reply::object(value, key);
    // A missing member yields an empty object, so callers never handle absence.
    return member ? *member->asObject() : JSONObject();
}

std::optional<URL> urlAt(const JSONValue& value, std::string_view key)
{
    auto text = reply::string(value, key);
    return text ? URL::parse(*text) : std::nullopt;
}

std::optional<StudioMedia> media(const JSONValue& value)
{
    auto kindText = reply::string(value, "kind");
    auto kind = kindText ? studioToolFromText(*kindText) : std::nullopt;
    // A file whose kind is not a known tool is dropped. url and thumbUrl that fail to parse become
    // absent.
    if (!kind)
        return std::nullopt;
    return StudioMedia { *kind, urlAt(value, "url"), urlAt(value, "thumbUrl"), reply::string(value, "aspect"),
        reply::number(value, "seconds") };
}

std::string_view mediaType(std::string_view bytes)
{
    // Sniffs the bytes: FF D8 at the start means JPEG, and "WEBP" at offset 8 (with more than 12
    // bytes) means WebP. Anything else is labelled PNG.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
        return "image/jpeg";
    if (bytes.size() > 12 && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return "image/png";
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An id that becomes a path segment: no separators, no dot segments.
bool isSafeID(std::string_view id)
{
    // "../x" fails on the '/', while "a.b" and "..x" pass, since only exact dot segments are
    // refused.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos
        && id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<StudioToolInfo> ZephraStudio::tool(const JSONValue& value)
{
    auto idText = reply::string(value, "id");
    auto id = idText ? studioToolFromText(*idText) : std::nullopt;
    // Unknown tool ids are dropped, so a catalog from a newer service simply omits those tools.
    if (!id)
        return std::nullopt;
    StudioToolInfo info;
    info.id = *id;
    // The label falls back to the tool's own text, and the tool counts as disabled unless it says
    // otherwise.
    info.label = reply::string(value, "label").value_or(std::string(toText(*id)));
    info.enabled = reply::boolean(value, "enabled").value_or(false);
    if (const JSONValue::Array* models = reply::array(value, "models")) {
        for (const JSONValue& element : *models) {
            auto modelID = reply::string(element, "id");
            // Models without an id are skipped; a model's label falls back to its id and its
            // caption to empty.
            if (!modelID)
                continue;
            info.models.push_back({ *modelID, reply::string(element, "label").value_or(*modelID),
                reply::string(element, "caption").value_or(""), objectOrEmpty(element, "options") });
        }
    }
    info.defaults = objectOrEmpty(value, "defaults");
    const JSONValue* prompt = reply::object(value, "prompt");
    // A missing "prompt" object or "min" gives a minimum of 1.
    info.promptMin = prompt ? reply::integer(*prompt, "min").value_or(1) : 1;
    // Without a stated maximum the service's own check is the limit.
    info.promptMax = prompt ? reply::integer(*prompt, "max").value_or(std::numeric_limits<std::int64_t>::max())
                            : std::numeric_limits<std::int64_t>::max();
    return info;
}

std::optional<StudioItem> ZephraStudio::itemFrom(const JSONValue& value)
{
    if (!value.asObject())
        return std::nullopt;
    auto id = reply::string(value, "id");
    auto toolText = reply::string(value, "tool");
    auto statusText = reply::string(value, "status");
    auto tool = toolText ? studioToolFromText(*toolText) : std::nullopt;
    auto status = statusText ? studioStatusFromText(*statusText) : std::nullopt;
    auto createdAt = date(reply::string(value, "createdAt"));
    // These four fields are required; every other field below falls back to a default.
    if (!id || !tool || !status || !createdAt)
        return std::nullopt;
    StudioItem item;
    item.id = *id;
    item.tool = *tool;
    item.status = *status;
    item.createdAt = *createdAt;
    if (const JSONValue::Array* files = reply::array(value, "media")) {
        for (const JSONValue& element : *files) {
            // An unreadable media entry is dropped on its own without rejecting the item.
            if (auto file = media(element))
                item.media.push_back(std::move(*file));
        }
    }
    item.prompt = reply::string(value, "prompt").value_or("");
    item.model = reply::string(value, "model").value_or("");
    item.options = objectOrEmpty(value, "options");
    item.credits = reply::number(value, "credits").value_or(0);
    return item;
}

std::optional<Date> ZephraStudio::date(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    const std::string& string = *text;
    // Normalizes fractional seconds to exactly three digits before parsing. ":00.123456Z" becomes
    // ":00.123Z" and ":00.5Z" becomes ":00.500Z". A text without a dot is parsed with the fraction
    // forbidden.
    std::size_t dot = string.find('.');
    if (dot != std::string::npos) {
        std::size_t stop = dot + 1;
        while (stop < string.size() && (isDigit(string[stop]) || string[stop] == '.'))
            ++stop;
        // If the digits run to the end of the text, with no zone after them, this branch is
        // skipped and the original text goes to the fraction-forbidden parse.
        if (stop < string.size()) {
            std::string fraction = (string.substr(dot + 1, stop - dot - 1) + "000").substr(0, 3);
            std::string rebuilt = string.substr(0, dot) + "." + fraction + string.substr(stop);
            return parseISO8601(rebuilt, ISO8601Fraction::required);
        }
    }
    return parseISO8601(string, ISO8601Fraction::forbidden);
}

JSONValue ZephraStudio::body(const StudioDraft& draft, bool references)
{
    JSONObject object { { "tool", toText(draft.tool) }, { "model", draft.model }, { "prompt", draft.prompt },
        { "options", JSONValue(draft.options) } };
    // Reference images are sent only for the image tool and only when asked: quote passes false,
    // create passes true.
    if (draft.tool == StudioTool::image && references) {
        JSONValue::Array encoded;
        for (const std::string& bytes : draft.references)
            encoded.emplace_back("data:" + std::string(mediaType(bytes)) + ";base64," + base64::encode(bytes));
        object.set("references", JSONValue(std::move(encoded)));
    }
    return JSONValue(std::move(object));
}

StudioQuote ZephraStudio::quoteFrom(const JSONValue& value)
{
    // Missing fields read as 0 credits, 0 available and not ok.
    return { reply::integer(value, "credits").value_or(0), reply::integer(value, "available").value_or(0),
        reply::boolean(value, "ok").value_or(false) };
}

std::optional<StudioPriceChanged> ZephraStudio::priceChange(const JSONValue& value)
{
    auto credits = reply::integer(value, "credits");
    // Only an error of "price_changed" that carries integer credits counts as a price change.
    if (reply::string(value, "error") != "price_changed" || !credits)
        return std::nullopt;
    return StudioPriceChanged(*credits, reply::string(value, "message").value_or(""));
}

ZephraStudio::ZephraStudio(URL baseURL, AccessTokenProvider accessToken, std::shared_ptr<HTTPClient> session)
    : baseURL(std::move(baseURL))
    , accessToken(std::move(accessToken))
    , session(session ? std::move(session) : HTTPClient::shared())
{
}

std::optional<JSONValue> ZephraStudio::call(ServiceRequest request, std::optional<JSONValue> body,
    std::stop_token token) const
{
    ServiceAccess access { baseURL, accessToken, session };
    // For DELETE the reply is not read and call returns nullopt. catalog, quote, create, list and
    // item dereference the result directly and depend on never using DELETE.
    bool readReply = request.method != "DELETE";
    std::string bytes = body ? ZephraModels::authorizedRequest(std::move(request), *body, access, std::move(token))
                             : ZephraModels::authorizedRequest(request, access, std::move(token));
    if (!readReply)
        return std::nullopt;
    auto value = reply::parse(bytes);
    if (!value)
        throw ProviderError::invalidResponse("the studio response is not valid JSON");
    return value;
}

std::vector<StudioToolInfo> ZephraStudio::catalog(std::stop_token token) const
{
    ServiceRequest request;
    request.path = "api/v1/agent/studio/catalog";
    JSONValue value = *call(std::move(request), std::nullopt, std::move(token));
    std::vector<StudioToolInfo> tools;
    // A reply without a "tools" array gives an empty catalog rather than an error.
    if (const JSONValue::Array* entries = reply::array(value, "tools")) {
        for (const JSONValue& entry : *entries) {
            if (auto info = tool(entry))
                tools.push_back(std::move(*info));
        }
    }
    return tools;
}

StudioQuote ZephraStudio::quote(const StudioDraft& draft, std::stop_token token) const
{
    ServiceRequest request;
    request.path = "api/v1/agent/studio/quote";
    return quoteFrom(*call(std::move(request), body(draft, false), std::move(token)));
}

std::vector<StudioItem> ZephraStudio::create(const StudioDraft& draft, const UUID& requestID,
    std::int64_t expectedCredits, std::stop_token token) const
{
    JSONObject members = *body(draft, true).asObject();
    members.set("clientRequestId", requestID.lowerText());
    // Adds the client request id and the credits the caller expects to the image body. A 409
    // "price_changed" reply is turned into StudioPriceChanged by createFailure.
    members.set("expectedCredits", expectedCredits);
    ServiceRequest request;
    request.path = "api/v1/agent/studio/generations";
    request.timeoutInterval = 310;
    request.failure = createFailure;
    JSONValue value = *call(std::move(request), JSONValue(std::move(members)), std::move(token));
    std::vector<StudioItem> items;
    if (const JSONValue::Array* elements = reply::array(value, "items")) {
        for (const JSONValue& element : *elements) {
            auto read = itemFrom(element);
            // Unlike list, which drops unreadable items, one unreadable item fails the whole
            // create.
            if (!read)
                throw ProviderError::invalidResponse("the studio created items the app could not read");
            items.push_back(std::move(*read));
        }
    }
    return items;
}

StudioPage ZephraStudio::list(std::optional<StudioTool> tool, std::optional<std::string> cursor,
    std::stop_token token) const
{
    ServiceRequest request;
    request.path = "api/v1/agent/studio/generations";
    if (tool)
        request.query.emplace_back("tool", std::string(toText(*tool)));
    if (cursor)
        request.query.emplace_back("cursor", *cursor);
    JSONValue value = *call(std::move(request), std::nullopt, std::move(token));
    StudioPage page;
    if (const JSONValue::Array* elements = reply::array(value, "items")) {
        for (const JSONValue& element : *elements) {
            if (auto read = itemFrom(element))
                page.items.push_back(std::move(*read));
        }
    }
    // Copied as given; list sends it back through its `cursor` parameter as the "cursor" query.
    page.nextCursor = reply::string(value, "nextCursor");
    return page;
}

std::optional<StudioItem> ZephraStudio::item(const std::string& id, std::stop_token token) const
{
    // Checked before the id is joined into the path, so it cannot add or climb path segments.
    if (!isSafeID(id))
        throw ProviderError::invalidResponse("the studio item id is not valid");
    try {
        ServiceRequest request;
        request.path = "api/v1/agent/studio/generations/" + id;
        request.route = "api/v1/agent/studio/generations/:id";
        auto read = itemFrom(*call(std::move(request), std::nullopt, std::move(token)));
        if (!read)
            throw ProviderError::invalidResponse("the studio item " + id + " could not be read");
        return read;
    } catch (const ProviderError& error) {
        // Only an API 404 means "no longer exists". The invalidResponse thrown for an unreadable
        // item is not API-kind, so it is rethrown.
        if (error.kind() == ProviderError::Kind::api && error.status() == 404)
            return std::nullopt;
        throw;
    }
}

void ZephraStudio::deleteItem(const std::string& id, std::stop_token token) const
{
    if (!isSafeID(id))
        throw ProviderError::invalidResponse("the studio item id is not valid");
    ServiceRequest request;
    request.path = "api/v1/agent/studio/generations/" + id;
    request.route = "api/v1/agent/studio/generations/:id";
    request.method = "DELETE";
    call(std::move(request), std::nullopt, std::move(token));
}

const std::set<std::string>& ZephraStudio::definitiveServerCodes()
{
    // Server error types that count as definitive, which isAmbiguousCreateFailure uses to clear a
    // 5xx.
    static const std::set<std::string> codes { "provider_unavailable", "provider_refused" };
    return codes;
}

std::exception_ptr ZephraStudio::createFailure(const std::string& body, int status)
{
    // Only a 409 whose body parses and carries a price change becomes StudioPriceChanged;
    // everything else goes to GatewayHTTPError::make.
    if (status == 409) {
        if (auto value = reply::parse(body)) {
            if (auto changed = priceChange(*value))
                return std::make_exception_ptr(*changed);
        }
    }
    return std::make_exception_ptr(GatewayHTTPError::make(body, status));
}

bool ZephraStudio::isAmbiguousCreateFailure(std::exception_ptr error)
{
    // Cases in order: a price change returns false. A non-API error returns true. An API error of
    // type "http_error" or "conflict" returns true at any status. Any other status below 500, such
    // as 400, returns false. A 5xx returns true unless its type is definitive, so 503
    // "provider_unavailable" returns false. Any other exception returns true.
    try {
        std::rethrow_exception(error);
    } catch (const StudioPriceChanged&) {
        return false;
    } catch (const ProviderError& failure) {
        if (failure.kind() != ProviderError::Kind::api)
            return true;
        if (failure.type() == "http_error" || failure.type() == "conflict")
            return true;
        if (failure.status() < 500)
            return false;
        return !definitiveServerCodes().contains(failure.type());
    } catch (...) {
        return true;
    }
}

std::optional<std::int64_t> ZephraStudio::changedPrice(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StudioPriceChanged& changed) {
        // Only a StudioPriceChanged yields credits; every other error gives nullopt.
        return changed.credits;
    } catch (...) {
        return std::nullopt;
    }
}

std::string ZephraStudio::fileExtension(const StudioMedia& media)
{
    std::string extension;
    if (media.url) {
        // The undecoded path is used when percent-decoding fails.
        std::string path = percentDecode(media.url->path()).value_or(media.url->path());
        // With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path is the name.
        std::string name = path.substr(path.rfind('/') + 1);
        std::size_t dot = name.rfind('.');
        // `dot > 0` ignores a leading dot, so a name like ".mp4" has no extension.
        if (dot != std::string::npos && dot > 0)
            extension = text::lowercased(name.substr(dot + 1));
    }
    static const std::vector<std::string_view> image { "png", "jpg", "jpeg", "webp", "gif" };
    static const std::vector<std::string_view> video { "mp4", "mov", "webm", "m4v" };
    static const std::vector<std::string_view> audio { "wav", "mp3", "m4a", "aac", "ogg", "flac" };
    // Any kind other than image or video uses the audio list.
    const auto& accepted = media.kind == StudioTool::image ? image : media.kind == StudioTool::video ? video : audio;
    for (std::string_view known : accepted) {
        if (known == extension)
            return extension;
    }
    // An unknown or missing extension falls back to the list's first entry: a video named "x.MKV"
    // gets "mp4", while "clip.MOV" keeps "mov".
    return std::string(accepted.front());
}

void ZephraStudio::download(const URL& url, const std::filesystem::path& destination,
    std::shared_ptr<HTTPClient> session, std::stop_token token)
{
    // Refused before any request is sent.
    if (!ZephraAuthorizedCall::mayCarryToken(url))
        throw std::invalid_argument("media is only fetched over https: " + url.text());
    if (!session)
        session = HTTPClient::shared();
    HTTPRequest request(url);
    request.followRedirects = false; // a redirect could leave https
    auto response = session->send(request, token);
    int status = response->status();
    // Both 403 and 404 are read as an expired media address, not as a status failure.
    if (status == 403 || status == 404)
        throw StudioDownloadError::expired();
    if (status < 200 || status > 299)
        throw StudioDownloadError::status(status);

    // Readers of the destination see no half-written file, and a failed
    // download leaves nothing behind.
    writeFileAtomically(
        destination,
        [&](const AtomicWriteSink& sink) {
            std::string chunk;
            while (response->readChunk(chunk)) {
                sink(chunk);
                // Each chunk goes to the sink once and is cleared before the next read.
                chunk.clear();
            }
        },
        0644);
}

} // namespace zephra
