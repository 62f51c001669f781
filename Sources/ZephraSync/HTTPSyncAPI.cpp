/*
 * Implements the sync service client over HTTP and JSON. Each route builds a Call (method, path
 * under /api/v1/sync/, query, optional X-Zephra-Device header, optional JSON body, timeout) and
 * passes it to `call`. `call` gets a bearer token, sends the request, retries once with a
 * refreshed token after a first 401, and returns the reply object or throws SyncAPIError. Byte
 * fields go out base64, except the push token, which goes out hex. Replies are read by strict
 * readers that throw invalidResponse on any missing or mistyped field. Long-poll routes stretch
 * the idle timeout 15 s past the wait.
 */
#include "ZephraSync/HTTPSyncAPI.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraSync/SyncCryptoError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace zephra {

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// This is the idle timeout of ordinary calls and the cap on every connect timeout.
constexpr double standardTimeout = 30;
// 64 MiB is passed to readAll as the largest reply body accepted.
constexpr std::size_t replyLimit = 64 * 1024 * 1024;

[[noreturn]] void invalid()
{
    throw SyncAPIError::invalidResponse();
}

// MARK: Readers of reply values

std::string readString(const JSONValue* value)
{
    // An empty string is refused like a missing or non-string one.
    if (!value || !value->asString() || value->asString()->empty())
        invalid();
    return *value->asString();
}

std::uint64_t readUInt(const JSONValue* value)
{
    if (!value || value->kind() != JSONValue::Kind::number)
        invalid();
    const double number = *value->doubleValue();
    // JSON numbers arrive as doubles, so negative, NaN and ≥ 2^64 are refused. A fraction is
    // truncated, so 3.7 reads as 3.
    if (!(number >= 0) || number >= 18446744073709551616.0)
        invalid();
    return static_cast<std::uint64_t>(number);
}

std::uint32_t readKeyVersion(const JSONValue* value)
{
    const std::uint64_t number = readUInt(value);
    // Key versions are 32-bit, so 4294967296 is refused.
    if (number > 0xffffffffull)
        invalid();
    return static_cast<std::uint32_t>(number);
}

std::string readBytes(const JSONValue* value)
{
    if (!value || !value->asString())
        invalid();
    auto bytes = base64::decode(*value->asString());
    if (!bytes)
        invalid();
    return *bytes;
}

Date readDate(const JSONValue* value)
{
    if (!value || !value->asString())
        invalid();
    const std::string& text = *value->asString();
    // The first parse tries to accept a fractional-second part.
    if (auto date = parseISO8601(text, ISO8601Fraction::optional))
        return *date;
    // Drop every ".digits" run and try the whole-second form.
    std::string trimmed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '.' followed by a digit starts a run; a lone '.' is kept and left for the second
        // parse to judge.
        if (text[i] == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
            // This steps back one because the for loop's ++i would otherwise skip the character
            // after the digits.
            --i;
            continue;
        }
        trimmed += text[i];
    }
    // The trimmed text must parse with no fraction at all.
    if (auto date = parseISO8601(trimmed, ISO8601Fraction::forbidden))
        return *date;
    invalid();
}

std::uint64_t readCommandNumber(const JSONValue* value)
{
    if (!value || !value->asString())
        invalid();
    std::string_view text = *value->asString();
    // A leading '+' is allowed, and from_chars refuses '-', so "+7" gives 7 while "-7", "7x" and
    // "" are invalid. Command numbers travel as decimal strings, so values above 2^53 keep every
    // digit, which readUInt's double could not.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        invalid();
    return number;
}

// The objects of a list member; a missing or wrongly shaped list is empty.
std::vector<const JSONValue*> objectList(const JSONValue& reply, std::string_view key)
{
    std::vector<const JSONValue*> out;
    const JSONValue* list = reply.find(key);
    if (!list || !list->asArray())
        return out;
    for (const auto& element : *list->asArray()) {
        // One non-object element empties the whole list rather than being skipped.
        if (!element.asObject())
            return {};
        out.push_back(&element);
    }
    return out;
}

std::string_view platformText(RosterDevice::Platform platform)
{
    return RosterDevice::toText(platform);
}

SyncSessionRow sessionRow(const JSONValue& object)
{
    SyncSessionRow row;
    // All five fields are required; any missing one makes the reply invalid.
    row.id = readString(object.find("id"));
    row.deviceID = readString(object.find("deviceId"));
    row.meta = readBytes(object.find("meta"));
    row.metaSeq = readUInt(object.find("metaSeq"));
    row.keyVersion = readKeyVersion(object.find("keyVersion"));
    return row;
}

JSONValue object(std::initializer_list<JSONObject::Member> members)
{
    return JSONValue::object(members);
}

} // namespace

struct HTTPSyncAPI::Call {
    std::string method;
    std::string path;
    Query query;
    std::optional<std::string> device;
    std::optional<JSONValue> body;
    double timeout = standardTimeout;
};

HTTPSyncAPI::HTTPSyncAPI(URL baseURL, SyncAccessToken accessToken, std::shared_ptr<HTTPClient> client)
    : m_baseURL(std::move(baseURL))
    , m_accessToken(std::move(accessToken))
    , m_client(std::move(client))
{
}

// Empty, "." and ".." segments are refused so an id never becomes a dot segment. Each other
// segment is percent-encoded and joined with '/'.
std::string HTTPSyncAPI::routePath(const std::vector<std::string_view>& segments)
{
    std::string path;
    for (std::string_view segment : segments) {
        if (segment.empty() || segment == "." || segment == "..")
            throw SyncCryptoError::malformed("id");
        if (!path.empty())
            path += '/';
        path += percentEncode(segment);
    }
    return path;
}

JSONValue HTTPSyncAPI::call(const Call& call, std::stop_token stop) const
{
    std::string text = m_baseURL.text();
    // Any query or fragment of the base address is dropped and trailing slashes are trimmed before
    // the route path is added.
    if (auto mark = text.find_first_of("?#"); mark != std::string::npos)
        text.erase(mark);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    auto url = URL::parse(text + "/api/v1/sync/" + call.path);
    if (!url)
        throw SyncAPIError::network("invalid service address", m_baseURL.host().value_or("serviço de sincronização"));
    if (!call.query.empty()) {
        Query sorted = call.query;
        // A stable sort by name gives a fixed query order; items with the same name keep their
        // given order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        url = url->withQueryItems(sorted);
    }
    const std::string host = m_baseURL.host().value_or("serviço de sincronização");

    // There are at most two attempts. The second passes true to the token provider, and a 401 on
    // it is final.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string token;
        try {
            // Cancellation passes through, a provider network failure becomes a network error, and
            // any other token failure becomes unauthorized.
            token = m_accessToken(attempt == 1, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const ProviderError& error) {
            if (error.kind() == ProviderError::Kind::network)
                throw SyncAPIError::network(error.detail(), host);
            throw SyncAPIError::unauthorized();
        } catch (...) {
            throw SyncAPIError::unauthorized();
        }
        HTTPRequest request(*url, call.method);
        request.idleTimeout = call.timeout;
        // Long polls get a longer idle timeout, but connecting never waits more than 30 s.
        request.connectTimeout = std::min(call.timeout, standardTimeout);
        request.headers.emplace_back("Authorization", "Bearer " + token);
        request.headers.emplace_back("Accept", "application/json");
        if (call.device)
            request.headers.emplace_back("X-Zephra-Device", *call.device);
        if (call.body) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = call.body->serialized();
        }
        int status = 0;
        std::string data;
        try {
            auto response = m_client->send(request, stop);
            status = response->status();
            data = response->readAll(replyLimit);
        } catch (const CancellationError&) {
            throw;
        } catch (const HTTPError& error) {
            throw SyncAPIError::network(error.what(), host);
        }
        // The first 401 discards its reply and tries again with the second token.
        if (status == 401 && attempt == 0)
            continue;
        std::optional<JSONValue> reply;
        // An unparsable or non-object body leaves `reply` empty. That is invalid on success, and
        // on error the code and message fall back to defaults.
        try {
            auto parsed = JSONValue::parse(data);
            if (parsed.asObject())
                reply = std::move(parsed);
        } catch (...) {
        }
        if (status >= 200 && status <= 299) {
            if (!reply)
                invalid();
            return *reply;
        }
        if (status == 401)
            throw SyncAPIError::unauthorized();
        const JSONValue* code = reply ? reply->find("error") : nullptr;
        const JSONValue* message = reply ? reply->find("message") : nullptr;
        // A 409 with {"error":"command_exists"} yields that code, which CommandSender matches. A
        // 502 with a non-JSON body yields code "http_502" and message "HTTP 502".
        throw SyncAPIError::server(status,
            code && code->asString() ? *code->asString() : "http_" + std::to_string(status),
            message && message->asString() ? *message->asString() : "HTTP " + std::to_string(status));
    }
    throw SyncAPIError::unauthorized();
}

// MARK: Account routes

std::string HTTPSyncAPI::bootstrap(const std::string& deviceID, const std::string& agreementKey,
    const std::string& signingKey, RosterDevice::Platform platform, const std::string& wrappedKey,
    const std::string& roster, std::stop_token stop)
{
    // Bootstrap sends no device header, and the echoed deviceId must equal the one sent.
    const JSONValue reply = call({ "POST", "bootstrap", {}, std::nullopt,
                                     object({ { "deviceId", deviceID }, { "agreementKey", base64::encode(agreementKey) },
                                         { "signingKey", base64::encode(signingKey) }, { "platform", platformText(platform) },
                                         { "wrappedKey", base64::encode(wrappedKey) }, { "roster", base64::encode(roster) } }) },
        stop);
    if (readString(reply.find("deviceId")) != deviceID)
        invalid();
    return readString(reply.find("accountId"));
}

SyncStateReply HTTPSyncAPI::state(const std::string& device, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", "state", {}, device, std::nullopt }, stop);
    SyncStateReply state;
    // A device without a string id is skipped, and one with an unreadable lastSeenAt is left out
    // of lastSeen. The four top-level fields below are still required.
    for (const JSONValue* entry : objectList(reply, "devices")) {
        const JSONValue* id = entry->find("id");
        if (!id || !id->asString())
            continue;
        try {
            state.lastSeen[*id->asString()] = readDate(entry->find("lastSeenAt"));
        } catch (const SyncAPIError&) {
        }
    }
    state.accountID = readString(reply.find("accountId"));
    state.deviceID = readString(reply.find("deviceId"));
    state.keyVersion = readKeyVersion(reply.find("keyVersion"));
    state.rosterVersion = readUInt(reply.find("rosterVersion"));
    return state;
}

std::vector<WrappedKeyRow> HTTPSyncAPI::keys(const std::string& device, std::uint32_t after, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", "keys", { { "after", std::to_string(after) } }, device, std::nullopt }, stop);
    std::vector<WrappedKeyRow> rows;
    for (const JSONValue* entry : objectList(reply, "keys"))
        rows.push_back({ readKeyVersion(entry->find("keyVersion")), readBytes(entry->find("wrapped")),
            readString(entry->find("senderDeviceId")) });
    return rows;
}

std::vector<RosterRow> HTTPSyncAPI::rosters(const std::string& device, std::uint64_t after, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", "rosters", { { "after", std::to_string(after) } }, device, std::nullopt }, stop);
    std::vector<RosterRow> rows;
    for (const JSONValue* entry : objectList(reply, "rosters"))
        rows.push_back({ readUInt(entry->find("version")), readBytes(entry->find("ct")) });
    return rows;
}

CreatedPairing HTTPSyncAPI::createPairing(const std::string& device, std::stop_token stop)
{
    // The empty object body makes the request carry a JSON content type and "{}" body.
    const JSONValue reply = call({ "POST", "pairings", {}, device, object({}) }, stop);
    CreatedPairing created;
    created.pairingID = readString(reply.find("pairingId"));
    created.accountID = readString(reply.find("accountId"));
    created.expiresAt = readDate(reply.find("expiresAt"));
    return created;
}

std::string HTTPSyncAPI::answerPairing(const std::string& pairingID, const PairingAnswer& answer, std::stop_token stop)
{
    const JSONValue reply = call({ "POST", routePath({ "pairings", pairingID, "answer" }), {}, std::nullopt,
                                     object({ { "deviceId", answer.deviceID }, { "agreementKey", base64::encode(answer.agreementKey) },
                                         { "signingKey", base64::encode(answer.signingKey) },
                                         { "platform", platformText(answer.platform) },
                                         { "sealedName", base64::encode(answer.sealedName) }, { "tag", base64::encode(answer.tag) } }) },
        stop);
    std::string echoed = readString(reply.find("deviceId"));
    if (echoed != answer.deviceID)
        invalid();
    return echoed;
}

PairingStatusReply HTTPSyncAPI::pairingStatus(const std::string& device, const std::string& pairingID, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", routePath({ "pairings", pairingID }), {}, device, std::nullopt }, stop);
    const JSONValue* statusValue = reply.find("status");
    // A missing or non-string status becomes "", which matches no entry and is invalid.
    const std::string status = statusValue && statusValue->asString() ? *statusValue->asString() : "";
    PairingStatusReply out;
    static const std::pair<const char*, PairingStatusReply::Status> statuses[] = {
        { "open", PairingStatusReply::Status::open }, { "answered", PairingStatusReply::Status::answered },
        { "completed", PairingStatusReply::Status::completed }, { "rejected", PairingStatusReply::Status::rejected },
        { "expired", PairingStatusReply::Status::expired },
    };
    auto found = std::find_if(std::begin(statuses), std::end(statuses), [&](const auto& s) { return status == s.first; });
    if (found == std::end(statuses))
        invalid();
    out.status = found->second;
    const JSONValue* responder = reply.find("responder");
    // Without a responder object only the status is returned; with one, every responder field is
    // required.
    if (!responder || !responder->asObject())
        return out;
    const JSONValue* platformValue = responder->find("platform");
    // Platform text that platformFromText does not know makes the reply invalid.
    const auto platform = platformValue && platformValue->asString()
        ? RosterDevice::platformFromText(*platformValue->asString())
        : std::nullopt;
    if (!platform)
        invalid();
    PairingAnswer answer;
    answer.deviceID = readString(responder->find("deviceId"));
    answer.agreementKey = readBytes(responder->find("agreementKey"));
    answer.signingKey = readBytes(responder->find("signingKey"));
    answer.platform = *platform;
    answer.sealedName = readBytes(responder->find("sealedName"));
    answer.tag = readBytes(responder->find("tag"));
    // The id is copied before the answer is moved into `out`.
    out.responderDeviceID = answer.deviceID;
    out.answer = std::move(answer);
    return out;
}

void HTTPSyncAPI::completePairing(const std::string& device, const std::string& pairingID, std::uint32_t keyVersion,
    const std::string& wrappedKey, const std::string& roster, std::uint64_t expectedRosterVersion, std::stop_token stop)
{
    call({ "POST", routePath({ "pairings", pairingID, "complete" }), {}, device,
             object({ { "keyVersion", keyVersion }, { "wrappedKey", base64::encode(wrappedKey) },
                 { "roster", base64::encode(roster) }, { "expectedRosterVersion", expectedRosterVersion } }) },
        stop);
}

void HTTPSyncAPI::rejectPairing(const std::string& device, const std::string& pairingID, std::stop_token stop)
{
    call({ "POST", routePath({ "pairings", pairingID, "reject" }), {}, device, object({}) }, stop);
}

PairingResultReply HTTPSyncAPI::pairingResult(const std::string& device, const std::string& pairingID, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", routePath({ "pairings", pairingID, "result" }), {}, device, std::nullopt }, stop);
    const JSONValue* statusValue = reply.find("status");
    const std::string status = statusValue && statusValue->asString() ? *statusValue->asString() : "";
    PairingResultReply out;
    if (status == "waiting")
        out.status = PairingResultReply::Status::waiting;
    else if (status == "completed")
        out.status = PairingResultReply::Status::completed;
    else if (status == "rejected")
        out.status = PairingResultReply::Status::rejected;
    else if (status == "expired")
        out.status = PairingResultReply::Status::expired;
    else
        invalid();
    // Only a completed result carries the initiator and key; the other states return the status
    // alone.
    if (out.status != PairingResultReply::Status::completed)
        return out;
    const JSONValue* initiator = reply.find("initiator");
    if (!initiator || !initiator->asObject())
        invalid();
    // accountId and keyVersion are read from the top level, not from the initiator object.
    out.accountID = readString(reply.find("accountId"));
    out.initiatorDeviceID = readString(initiator->find("deviceId"));
    out.initiatorAgreementKey = readBytes(initiator->find("agreementKey"));
    out.initiatorSigningKey = readBytes(initiator->find("signingKey"));
    out.keyVersion = readKeyVersion(reply.find("keyVersion"));
    out.wrappedKey = readBytes(reply.find("wrappedKey"));
    return out;
}

void HTTPSyncAPI::revoke(const std::string& device, const std::string& target, std::uint32_t newKeyVersion,
    const std::vector<DeviceWrap>& wrappedKeys, const std::string& roster, std::uint64_t expectedRosterVersion,
    std::stop_token stop)
{
    JSONValue::Array wraps;
    for (const auto& wrap : wrappedKeys)
        wraps.push_back(object({ { "deviceId", wrap.deviceID }, { "wrapped", base64::encode(wrap.wrapped) } }));
    // The new key is sent wrapped for each listed device, with the new roster and the roster
    // version the caller expects to replace.
    call({ "POST", routePath({ "devices", target, "revoke" }), {}, device,
             object({ { "newKeyVersion", newKeyVersion }, { "wrappedKeys", JSONValue(std::move(wraps)) },
                 { "roster", base64::encode(roster) }, { "expectedRosterVersion", expectedRosterVersion } }) },
        stop);
}

// MARK: Session, event and command routes

void HTTPSyncAPI::putSession(const std::string& device, const std::string& id, const std::string& meta,
    std::uint64_t metaSeq, std::uint32_t keyVersion, std::stop_token stop)
{
    call({ "PUT", routePath({ "sessions", id }), {}, device,
             object({ { "meta", base64::encode(meta) }, { "metaSeq", metaSeq }, { "keyVersion", keyVersion } }) },
        stop);
}

std::vector<SyncSessionRow> HTTPSyncAPI::sessions(const std::string& device, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", "sessions", {}, device, std::nullopt }, stop);
    std::vector<SyncSessionRow> rows;
    for (const JSONValue* entry : objectList(reply, "sessions"))
        rows.push_back(sessionRow(*entry));
    return rows;
}

void HTTPSyncAPI::addEvents(const std::string& device, const std::string& sessionID,
    const std::vector<SyncEventRow>& events, std::stop_token stop)
{
    JSONValue::Array list;
    for (const auto& event : events)
        list.push_back(object({ { "seq", event.seq }, { "keyVersion", event.keyVersion }, { "ct", base64::encode(event.ct) } }));
    call({ "POST", routePath({ "sessions", sessionID, "events" }), {}, device, object({ { "events", JSONValue(std::move(list)) } }) },
        stop);
}

std::vector<SyncEventRow> HTTPSyncAPI::events(const std::string& device, const std::string& sessionID,
    std::uint64_t after, std::int64_t wait, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", routePath({ "sessions", sessionID, "events" }),
                                     { { "after", std::to_string(after) }, { "wait", std::to_string(wait) } }, device,
                                     std::nullopt, static_cast<double>(wait + 15) },
        stop);
    std::vector<SyncEventRow> rows;
    for (const JSONValue* entry : objectList(reply, "events"))
        rows.push_back({ readUInt(entry->find("seq")), readKeyVersion(entry->find("keyVersion")), readBytes(entry->find("ct")) });
    return rows;
}

std::optional<SyncSessionRow> HTTPSyncAPI::session(const std::string& device, const std::string& id, std::stop_token stop)
{
    try {
        const JSONValue reply = call({ "GET", routePath({ "sessions", id }), {}, device, std::nullopt }, stop);
        const JSONValue* row = reply.find("session");
        if (!row || !row->asObject())
            invalid();
        return sessionRow(*row);
    } catch (const SyncAPIError& error) {
        // Only a server 404 means "no such session". An invalid reply or any other error is
        // re-thrown.
        if (error.kind() == SyncAPIError::Kind::server && error.status() == 404)
            return std::nullopt;
        throw;
    }
}

void HTTPSyncAPI::addCommand(const std::string& device, const std::string& sessionID, std::uint64_t cmdNo,
    std::uint32_t keyVersion, const std::string& ct, std::stop_token stop)
{
    // cmdNo is sent as a decimal string, matching how readCommandNumber reads it back.
    call({ "POST", routePath({ "sessions", sessionID, "commands" }), {}, device,
             object({ { "cmdNo", std::to_string(cmdNo) }, { "keyVersion", keyVersion }, { "ct", base64::encode(ct) } }) },
        stop);
}

std::vector<SyncCommandRow> HTTPSyncAPI::pendingCommands(const std::string& device, std::int64_t wait, std::stop_token stop)
{
    const JSONValue reply = call({ "GET", "commands", { { "wait", std::to_string(wait) } }, device, std::nullopt,
                                     static_cast<double>(wait + 15) },
        stop);
    std::vector<SyncCommandRow> rows;
    for (const JSONValue* entry : objectList(reply, "commands")) {
        SyncCommandRow row;
        row.cmdNo = readCommandNumber(entry->find("cmdNo"));
        row.sessionID = readString(entry->find("sessionId"));
        row.fromDeviceID = readString(entry->find("fromDeviceId"));
        row.keyVersion = readKeyVersion(entry->find("keyVersion"));
        row.ct = readBytes(entry->find("ct"));
        rows.push_back(std::move(row));
    }
    return rows;
}

void HTTPSyncAPI::consumeCommands(const std::string& device, const std::vector<ConsumedCommand>& items, std::stop_token stop)
{
    JSONValue::Array list;
    for (const auto& item : items)
        list.push_back(object({ { "sessionId", item.sessionID }, { "fromDeviceId", item.fromDeviceID },
            { "cmdNo", std::to_string(item.cmdNo) } }));
    call({ "POST", "commands/consume", {}, device, object({ { "items", JSONValue(std::move(list)) } }) }, stop);
}

void HTTPSyncAPI::registerPushToken(const std::string& device, const std::string& token, const std::string& environment,
    std::stop_token stop)
{
    // The push token bytes go out hex-encoded, not base64 like the other byte fields.
    call({ "POST", "push/token", {}, device, object({ { "token", hex::encode(token) }, { "environment", environment } }) }, stop);
}

void HTTPSyncAPI::notify(const std::string& device, const std::string& sessionID, const std::string& payload,
    std::stop_token stop)
{
    call({ "POST", "push/notify", {}, device,
             object({ { "sessionId", sessionID }, { "payload", base64::encode(payload) } }) },
        stop);
}

} // namespace zephra
