#pragma once

#include "Peers/StandInServer.h"
#include "ZephraModelKit/JSONValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A stand-in of the maker's online service on 127.0.0.1: every route under
// "api/v1/agent/" with a working default answer, bearer-token checks (401
// until the token it accepts is sent), a credit balance that runs out, the
// gateway's signed history (422 "history_unverified" for history it did not
// sign), the studio's price check (409 "price_changed"), the site-builder
// connection (409 "not_connected"), and media files without a token. Scripted
// replies (`server().enqueue`) answer before the defaults, for refusals, cut
// and stalled streams. Every request is logged.
namespace zephra::testing {

class ZephraServiceStandIn {
public:
    ZephraServiceStandIn();

    StandInServer& server() { return m_server; }
    std::string baseURL() const { return m_server.baseURL(); }
    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    // Requests whose path is `path` ("/api/v1/agent/models").
    std::vector<RecordedRequest> requests(std::string_view path) const;

    // The one bearer token accepted; every other gets a 401 "unauthorized".
    void acceptToken(std::string token);
    // Credits left; at 0 the gateway, search and studio answer 402.
    void setCredits(std::int64_t available);
    std::int64_t credits() const;
    void setQuorvo(bool available, bool connected);
    // A file served without a token at "/media/<name>".
    void addMedia(std::string name, std::string bytes);
    // Forgets the history signatures it issued, as after a restart.
    void forgetSignatures();
    // A signature the gateway will verify.
    std::string issueSignature();

private:
    std::optional<ScriptedReply> gate(const RecordedRequest& request);
    std::optional<ScriptedReply> answer(const RecordedRequest& request);
    ScriptedReply messages(const JSONValue& body);
    ScriptedReply studio(const RecordedRequest& request, const std::optional<JSONValue>& body);

    mutable std::mutex m_mutex;
    std::string m_token = "token-1";
    std::int64_t m_credits = 1000;
    bool m_quorvoAvailable = true;
    bool m_quorvoConnected = true;
    std::set<std::string> m_signatures;
    int m_nextSignature = 1;
    std::map<std::string, std::string> m_media;
    std::map<std::string, JSONValue> m_generations; // by id, in id order
    int m_nextGeneration = 1;
    int m_nextOrder = 1;
    StandInServer m_server; // last: its threads stop before the state goes
};

// The gateway's reply lines and replies.
namespace gateway {

std::string line(const JSONValue& value); // compact JSON and "\n"
std::string textDelta(std::string_view text);
std::string thinkingDelta(std::string_view text);
std::string toolUse(std::string_view id, std::string_view name, const JSONValue& input);
std::string usage(std::int64_t input, std::int64_t output, std::int64_t cacheRead = 0, std::int64_t cacheWrite = 0);
std::string messageStop(std::optional<std::string_view> reason = std::nullopt);
std::string historySignature(std::string_view signature);
std::string cost(std::int64_t credits);
std::string error(std::string_view code, std::string_view message, bool retryable);

// A 200 reply sending each line as its own chunk.
ScriptedReply streamed(std::vector<std::string> lines);
// A refusal with the service's error body {"error": type, "message": message}.
ScriptedReply refused(int status, std::string_view type, std::string_view message = "refused");
// Any status with a JSON or raw body.
ScriptedReply reply(int status, const JSONValue& body);
ScriptedReply raw(int status, std::string body, std::string contentType = "text/plain");

} // namespace gateway

} // namespace zephra::testing
