/*
 * Implements the gateway model back end. stream packages a copy of the provider into an open
 * callback, pairs it with a GatewayReplyDecoder, and hands both to startProviderStream. The
 * callback, openWithHistory, decides from the shared HistoryTrust how much history goes unfolded,
 * builds the body with makeBody, and sends it through open. open runs ZephraAuthorizedCall::send
 * with the open HTTPResponse as payload instead of its bytes, so the body can be decoded as it
 * streams. The decoder's timer starts when stream is called, so a time-out deep in the body is
 * recorded against that exchange.
 */
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"

#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/ModelReplyStream.h"
#include "ZephraModelKit/Service/GatewayHTTPError.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <utility>

namespace zephra {

namespace {

// Rethrowing is the way to inspect an exception_ptr. Anything other than an HTTPError of kind
// timeout answers false.
bool isTimeout(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HTTPError& failure) {
        return failure.kind() == HTTPError::Kind::timeout;
    } catch (...) {
        return false;
    }
}

// The lines of a gateway reply through one reader. An "error" line ends the
// reading; its failure, or a reply that stops before "message_stop", fails the
// stream after the events before it. A time-out while reading is reported as
// the exchange's own record (the head came with 200).
class GatewayReplyDecoder final : public ModelReplyDecoder {
public:
    GatewayReplyDecoder(HTTPCallTimer timer, HTTPCallObserver observe)
        : m_timer(std::move(timer))
        , m_observe(std::move(observe))
    {
    }

    bool feed(std::string_view bytes, ValueQueue<ModelEvent>& events, bool knownUTF8) override
    {
        // Complete lines go to read; pieces of a line not yet ended go to claimDeltas, together
        // with knownUTF8.
        return m_lines.feed(
            bytes, [&](std::string_view line) { return m_reader.read(line, events); },
            [&](std::string_view piece, std::size_t start) { return m_reader.claimDeltas(piece, start, events, knownUTF8); });
    }

    void finish(ValueQueue<ModelEvent>& events) override
    {
        // A last line without a newline is read only when no failure came first, so nothing after
        // an "error" line is read.
        if (!m_reader.failure()) {
            if (auto last = m_lines.finish())
                m_reader.read(*last, events);
        }
        if (m_reader.failure())
            throw *m_reader.failure();
        // Reached when the reader neither failed nor saw the end of the turn, as when the
        // connection closes mid-reply.
        if (!m_reader.finished())
            throw ProviderError::network("the gateway stream ended before the turn finished");
    }

    void readFailed(const std::exception_ptr& failure) override
    {
        // Only time-outs are recorded here, with status 200 because the head had already arrived.
        // Other read failures add no event.
        if (m_observe && isTimeout(failure))
            m_observe(m_timer.record(200, failure));
    }

private:
    HTTPCallTimer m_timer; // started with the request
    HTTPCallObserver m_observe;
    GatewayReplyReader m_reader;
    EventStreamLines m_lines;
};

} // namespace

ZephraGatewayProvider::ZephraGatewayProvider(URL baseURL, std::string modelID, std::string sessionID,
    std::string kind, std::optional<std::string> effort, std::optional<std::int64_t> maxOutputTokens,
    std::optional<std::int64_t> maxCreditsPerTurn, AccessTokenProvider accessToken,
    std::shared_ptr<HTTPClient> session, std::shared_ptr<HistoryTrust> trust, HTTPCallObserver observe)
    : baseURL(std::move(baseURL))
    , modelID(std::move(modelID))
    , sessionID(std::move(sessionID))
    , kind(std::move(kind))
    , effort(std::move(effort))
    , maxOutputTokens(maxOutputTokens)
    , maxCreditsPerTurn(maxCreditsPerTurn)
    , accessToken(std::move(accessToken))
    , session(session ? std::move(session) : HTTPClient::shared())
    , trust(trust ? std::move(trust) : std::make_shared<HistoryTrust>())
    , observe(std::move(observe))
{
}

ModelEventStream ZephraGatewayProvider::stream(const ModelRequest& request) const
{
    // Started at once, so the recorded duration spans the whole exchange up to a mid-body
    // time-out.
    HTTPCallTimer timer(reportedPath(baseURL.appendingPathComponent(route).path()), "POST");
    // The lambda holds copies of the provider and the request, so the stream does not depend on
    // this object. The copy still shares trust.
    auto open = [provider = *this, request](std::stop_token token) { return provider.openWithHistory(request, token); };
    return startProviderStream(std::move(open), std::make_unique<GatewayReplyDecoder>(std::move(timer), observe));
}

std::unique_ptr<HTTPResponse> ZephraGatewayProvider::openWithHistory(const ModelRequest& request,
    std::stop_token token) const
{
    // n is the whole message count. It serves both as the cutoff that folds everything and as the
    // new cutoff after a refusal.
    auto n = static_cast<std::int64_t>(request.messages.size());
    // A request already refused once is folded whole at once on later opens, skipping the 422
    // round trip.
    if (trust->isTranscribed(request.id))
        return open(makeBody(request, n), token);
    std::int64_t cutoff = trust->cutoff();
    // Example: with cutoff 8 and 5 messages, cut is 0 and nothing is folded; with 12 messages, the
    // first 8 are folded.
    std::int64_t cut = n < cutoff ? 0 : cutoff;
    try {
        return open(makeBody(request, cut), token);
    } catch (const ProviderError& error) {
        // Only a 422 of type "history_unverified" leads to the folded resend. Every other error
        // passes out, and so does any failure of the resend, which is outside the try.
        if (error.kind() != ProviderError::Kind::api || error.status() != 422 || error.type() != "history_unverified")
            throw;
    }
    // The cutoff and the request id are stored before the resend, so providers sharing trust fold
    // as much from now on.
    trust->setCutoff(n);
    trust->markTranscribed(request.id);
    return open(makeBody(request, n), token);
}

std::string ZephraGatewayProvider::makeBody(const ModelRequest& request, std::int64_t untrustedBefore) const
{
    JSONWriter writer;
    writer.beginObject();
    writer.key("modelId").string(modelID);
    writer.key("messages").beginArray();
    // GatewayHistory::prepare folds the messages before untrustedBefore; the messages it returns
    // are written in order.
    for (const Message& message : GatewayHistory::prepare(request.messages, untrustedBefore))
        message.write(writer);
    writer.endArray();
    writer.key("tools").beginArray();
    for (const ToolSpec& tool : request.tools) {
        writer.beginObject();
        writer.key("name").string(tool.name);
        writer.key("description").string(tool.description);
        writer.key("input_schema").value(tool.inputSchema);
        writer.endObject();
    }
    writer.endArray();
    writer.key("meta").beginObject();
    writer.key("sessionId").string(sessionID);
    writer.key("clientRequestId").string(request.id.lowerText());
    writer.key("kind").string(kind);
    writer.endObject();
    if (!request.system.empty())
        writer.key("system").string(request.system);
    // The request's own effort takes precedence over the provider's default.
    if (request.effort)
        writer.key("effort").string(toText(*request.effort));
    else if (effort)
        writer.key("effort").string(*effort);
    if (maxOutputTokens)
        writer.key("maxOutputTokens").number(static_cast<double>(*maxOutputTokens));
    // The budget object is written only when a per-turn credit cap is set.
    if (maxCreditsPerTurn)
        writer.key("budget").beginObject().key("maxCreditsThisTurn").number(static_cast<double>(*maxCreditsPerTurn)).endObject();
    writer.endObject();
    return writer.take();
}

std::unique_ptr<HTTPResponse> ZephraGatewayProvider::open(std::string body, std::stop_token token) const
{
    HTTPRequest http(baseURL.appendingPathComponent(route), "POST");
    // The limit applies to connecting and to silence between bytes, not to the length of the whole
    // stream.
    http.idleTimeout = timeoutInterval;
    http.connectTimeout = timeoutInterval;
    http.followRedirects = false; // the request carries the bearer token
    http.headers.emplace_back("Content-Type", "application/json");
    http.headers.emplace_back("Accept", "application/x-ndjson");
    http.body = std::move(body);
    // Checked as it arrives, so the reader need not check each piece of text.
    http.checkUTF8 = true;

    using Payload = std::unique_ptr<HTTPResponse>;
    std::function<ZephraAuthorizedCall::Exchange<Payload>(const std::string&)> attempt = [&](const std::string& bearer) {
        HTTPRequest authorised = http;
        authorised.headers.emplace_back("Authorization", "Bearer " + bearer);
        // The response is returned open and unread so its body can be streamed; only the status is
        // taken here.
        auto response = session->send(authorised, token);
        int status = response->status();
        return ZephraAuthorizedCall::Exchange<Payload> { std::move(response), status };
    };
    std::function<std::exception_ptr(Payload&, int)> failure = [](Payload& response, int status) {
        // For a refused reply, the body is read from the open response by failedReplyBody to build
        // the error.
        return std::make_exception_ptr(GatewayHTTPError::make(failedReplyBody(*response), status));
    };
    // With no route, the real path, which is fixed, is reported.
    return ZephraAuthorizedCall::send<Payload>(http.url, std::nullopt, "POST", accessToken, observe, attempt, failure,
        token);
}

} // namespace zephra
