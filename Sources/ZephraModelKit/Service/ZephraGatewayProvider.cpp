#include "ZephraModelKit/Service/ZephraGatewayProvider.h"

#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Service/GatewayHTTPError.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <utility>
#include <vector>

namespace zephra {

namespace {

// The first 65,537 bytes of a refused reply; a failure while reading only
// ends the reading.
std::string refusedBody(HTTPResponse& response)
{
    constexpr std::size_t limit = 65536;
    std::string body;
    try {
        while (body.size() <= limit && response.readChunk(body)) { }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    if (body.size() > limit + 1)
        body.resize(limit + 1);
    return body;
}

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
    return ModelEventStream::produce([provider = *this, request](ChannelSender<ModelEvent>& out) {
        auto token = out.stopToken();
        try {
            provider.streamReply(request, out, token);
            out.finish();
        } catch (const CancellationError&) {
            out.finish();
        } catch (const ProviderError&) {
            out.fail(std::current_exception());
        } catch (const std::exception& error) {
            if (token.stop_requested())
                out.finish();
            else
                out.fail(std::make_exception_ptr(ProviderError::network(error.what())));
        } catch (...) {
            out.fail(std::make_exception_ptr(ProviderError::network("unknown error")));
        }
    });
}

void ZephraGatewayProvider::streamReply(const ModelRequest& request, ChannelSender<ModelEvent>& out,
    std::stop_token token) const
{
    HTTPCallTimer timer(reportedPath(baseURL.appendingPathComponent(route).path()), "POST");
    auto response = openWithHistory(request, token);

    // The events of one chunk go to the consumer under one lock.
    std::vector<ModelEvent> batch;
    auto flush = [&] { return out.sendAll(batch); };
    GatewayReplyReader reader;
    bool ended = false; // an "error" line ends the reading
    auto onLine = [&](std::string_view line) {
        if (!reader.read(line, batch)) {
            ended = true;
            return false;
        }
        return true;
    };
    EventStreamLines lines;
    std::string chunk;
    try {
        while (!ended && response->readChunk(chunk)) {
            lines.feed(chunk, onLine);
            if (!flush())
                throw CancellationError();
            chunk.clear();
        }
        if (!ended) {
            if (auto last = lines.finish())
                onLine(*last);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // What came before the failure is still delivered, ahead of it.
        flush();
        if (!token.stop_requested() && isTimeout(std::current_exception()) && observe)
            observe(timer.record(200, std::current_exception()));
        throw;
    }
    if (!flush())
        throw CancellationError();
    if (reader.failure())
        throw *reader.failure();
    if (!reader.finished())
        throw ProviderError::network("the gateway stream ended before the turn finished");
}

std::unique_ptr<HTTPResponse> ZephraGatewayProvider::openWithHistory(const ModelRequest& request,
    std::stop_token token) const
{
    auto n = static_cast<std::int64_t>(request.messages.size());
    if (trust->isTranscribed(request.id))
        return open(makeBody(request, n), token);
    std::int64_t cutoff = trust->cutoff();
    std::int64_t cut = n < cutoff ? 0 : cutoff;
    try {
        return open(makeBody(request, cut), token);
    } catch (const ProviderError& error) {
        if (error.kind() != ProviderError::Kind::api || error.status() != 422 || error.type() != "history_unverified")
            throw;
    }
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
    if (request.effort)
        writer.key("effort").string(toText(*request.effort));
    else if (effort)
        writer.key("effort").string(*effort);
    if (maxOutputTokens)
        writer.key("maxOutputTokens").number(static_cast<double>(*maxOutputTokens));
    if (maxCreditsPerTurn)
        writer.key("budget").beginObject().key("maxCreditsThisTurn").number(static_cast<double>(*maxCreditsPerTurn)).endObject();
    writer.endObject();
    return writer.take();
}

std::unique_ptr<HTTPResponse> ZephraGatewayProvider::open(std::string body, std::stop_token token) const
{
    HTTPRequest http(baseURL.appendingPathComponent(route), "POST");
    http.idleTimeout = timeoutInterval;
    http.connectTimeout = timeoutInterval;
    http.followRedirects = false; // the request carries the bearer token
    http.headers.emplace_back("Content-Type", "application/json");
    http.headers.emplace_back("Accept", "application/x-ndjson");
    http.body = std::move(body);

    using Payload = std::unique_ptr<HTTPResponse>;
    std::function<ZephraAuthorizedCall::Exchange<Payload>(const std::string&)> attempt = [&](const std::string& bearer) {
        HTTPRequest authorised = http;
        authorised.headers.emplace_back("Authorization", "Bearer " + bearer);
        auto response = session->send(authorised, token);
        int status = response->status();
        return ZephraAuthorizedCall::Exchange<Payload> { std::move(response), status };
    };
    std::function<std::exception_ptr(Payload&, int)> failure = [](Payload& response, int status) {
        return std::make_exception_ptr(GatewayHTTPError::make(refusedBody(*response), status));
    };
    return ZephraAuthorizedCall::send<Payload>(http.url, std::nullopt, "POST", accessToken, observe, attempt, failure,
        token);
}

} // namespace zephra
