#pragma once

#include "ZephraModelKit/Service/StudioValues.h"
#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"
#include "ZephraModelKit/Support/UUID.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// How the studio store reaches the service.
class StudioServing {
public:
    virtual ~StudioServing() = default;
    virtual std::vector<StudioToolInfo> catalog(std::stop_token token = {}) const = 0;
    virtual StudioQuote quote(const StudioDraft& draft, std::stop_token token = {}) const = 0;
    virtual std::vector<StudioItem> create(const StudioDraft& draft, const UUID& requestID,
        std::int64_t expectedCredits, std::stop_token token = {}) const = 0;
    virtual StudioPage list(std::optional<StudioTool> tool, std::optional<std::string> cursor,
        std::stop_token token = {}) const = 0;
    // Absent when the generation no longer exists.
    virtual std::optional<StudioItem> item(const std::string& id, std::stop_token token = {}) const = 0;
    // `delete` in the service's words.
    virtual void deleteItem(const std::string& id, std::stop_token token = {}) const = 0;
};

// The client of the service's studio endpoints. Immutable; safe to share.
class ZephraStudio final : public StudioServing {
public:
    ZephraStudio(URL baseURL, AccessTokenProvider accessToken, std::shared_ptr<HTTPClient> session);

    std::vector<StudioToolInfo> catalog(std::stop_token token = {}) const override;
    StudioQuote quote(const StudioDraft& draft, std::stop_token token = {}) const override;
    std::vector<StudioItem> create(const StudioDraft& draft, const UUID& requestID, std::int64_t expectedCredits,
        std::stop_token token = {}) const override;
    StudioPage list(std::optional<StudioTool> tool, std::optional<std::string> cursor,
        std::stop_token token = {}) const override;
    std::optional<StudioItem> item(const std::string& id, std::stop_token token = {}) const override;
    void deleteItem(const std::string& id, std::stop_token token = {}) const override;

    // Readers and the body writer; none fails.
    static std::optional<StudioToolInfo> tool(const JSONValue& value);
    static std::optional<StudioItem> itemFrom(const JSONValue& value);
    static std::optional<Date> date(const std::optional<std::string>& text);
    static JSONValue body(const StudioDraft& draft, bool references);
    static StudioQuote quoteFrom(const JSONValue& value);
    static std::optional<StudioPriceChanged> priceChange(const JSONValue& value);

    // Fetches a media file (no token, no events) into `destination`: written
    // beside it and renamed, so a failure leaves the old file in place. Only
    // https addresses (and loopback http) are followed.
    static void download(const URL& url, const std::filesystem::path& destination,
        std::shared_ptr<HTTPClient> session, std::stop_token token = {});
    static std::string fileExtension(const StudioMedia& media);
    // Whether a failed create may nonetheless have created generations.
    static bool isAmbiguousCreateFailure(std::exception_ptr error);
    static std::exception_ptr createFailure(const std::string& body, int status);
    static std::optional<std::int64_t> changedPrice(std::exception_ptr error);

    static const std::set<std::string>& definitiveServerCodes();

    URL baseURL;
    AccessTokenProvider accessToken;
    std::shared_ptr<HTTPClient> session;

private:
    std::optional<JSONValue> call(ServiceRequest request, std::optional<JSONValue> body, std::stop_token token) const;
};

} // namespace zephra
