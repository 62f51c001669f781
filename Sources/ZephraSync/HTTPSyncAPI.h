#pragma once

#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"
#include "ZephraSync/SyncAPI.h"

#include <functional>
#include <memory>

namespace zephra {

class JSONValue;

// Gives the bearer token; `true` asks for a freshly refreshed one. Throws
// ProviderError::network when the network failed, anything else when no token
// can be had.
using SyncAccessToken = std::function<std::string(bool forceRefresh, std::stop_token stop)>;

// The sync service over HTTP: JSON bodies and replies under "api/v1/sync/",
// the bearer token with one forced refresh after a 401, and the device header
// "X-Zephra-Device". Every id goes into the path as one percent-encoded
// segment; an empty id, "." or ".." is refused before anything is sent, so an
// id from outside can never reach another route. Tokens are never logged.
class HTTPSyncAPI : public SyncAPI {
public:
    HTTPSyncAPI(URL baseURL, SyncAccessToken accessToken, std::shared_ptr<HTTPClient> client = HTTPClient::shared());

    std::string bootstrap(const std::string& deviceID, const std::string& agreementKey, const std::string& signingKey,
        RosterDevice::Platform platform, const std::string& wrappedKey, const std::string& roster,
        std::stop_token stop) override;
    SyncStateReply state(const std::string& device, std::stop_token stop) override;
    std::vector<WrappedKeyRow> keys(const std::string& device, std::uint32_t after, std::stop_token stop) override;
    std::vector<RosterRow> rosters(const std::string& device, std::uint64_t after, std::stop_token stop) override;
    CreatedPairing createPairing(const std::string& device, std::stop_token stop) override;
    std::string answerPairing(const std::string& pairingID, const PairingAnswer& answer, std::stop_token stop) override;
    PairingStatusReply pairingStatus(const std::string& device, const std::string& pairingID, std::stop_token stop) override;
    void completePairing(const std::string& device, const std::string& pairingID, std::uint32_t keyVersion,
        const std::string& wrappedKey, const std::string& roster, std::uint64_t expectedRosterVersion,
        std::stop_token stop) override;
    void rejectPairing(const std::string& device, const std::string& pairingID, std::stop_token stop) override;
    PairingResultReply pairingResult(const std::string& device, const std::string& pairingID, std::stop_token stop) override;
    void revoke(const std::string& device, const std::string& target, std::uint32_t newKeyVersion,
        const std::vector<DeviceWrap>& wrappedKeys, const std::string& roster, std::uint64_t expectedRosterVersion,
        std::stop_token stop) override;

    void putSession(const std::string& device, const std::string& id, const std::string& meta, std::uint64_t metaSeq,
        std::uint32_t keyVersion, std::stop_token stop) override;
    std::vector<SyncSessionRow> sessions(const std::string& device, std::stop_token stop) override;
    void addEvents(const std::string& device, const std::string& sessionID, const std::vector<SyncEventRow>& events,
        std::stop_token stop) override;
    std::vector<SyncEventRow> events(const std::string& device, const std::string& sessionID, std::uint64_t after,
        std::int64_t wait, std::stop_token stop) override;
    std::optional<SyncSessionRow> session(const std::string& device, const std::string& id, std::stop_token stop) override;
    void addCommand(const std::string& device, const std::string& sessionID, std::uint64_t cmdNo,
        std::uint32_t keyVersion, const std::string& ct, std::stop_token stop) override;
    std::vector<SyncCommandRow> pendingCommands(const std::string& device, std::int64_t wait, std::stop_token stop) override;
    void consumeCommands(const std::string& device, const std::vector<ConsumedCommand>& items, std::stop_token stop) override;
    void registerPushToken(const std::string& device, const std::string& token, const std::string& environment,
        std::stop_token stop) override;
    void notify(const std::string& device, const std::string& sessionID, const std::string& payload,
        std::stop_token stop) override;

    // The route path (relative to "api/v1/sync/") as the client sends it.
    // Throws SyncCryptoError::malformed("id") for an empty id, "." or "..".
    static std::string routePath(const std::vector<std::string_view>& segments);

private:
    struct Call;
    JSONValue call(const Call& call, std::stop_token stop) const;

    URL m_baseURL;
    SyncAccessToken m_accessToken;
    std::shared_ptr<HTTPClient> m_client;
};

} // namespace zephra
