#pragma once

#include "VigilKit/VigilReport.h"
#include "ZephraModelKit/Support/URL.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

class HTTPClient;

enum class SendOutcome { delivered, dropped, retry, serverError };

// One upload attempt for one report; never throws.
class ReportSending {
public:
    virtual ~ReportSending() = default;
    virtual SendOutcome send(const VigilReport& report, const std::optional<std::string>& accessToken, std::stop_token token = {}) = 0;
};

// POSTs a report's JSON to the ingest endpoint. Only over https, never
// following a redirect, so the bearer token reaches nothing but the ingest
// URL's own origin.
class ReportSender final : public ReportSending {
public:
    static constexpr std::size_t maxBodyBytes = 1'000'000;

    struct Options {
        double timeout = 5;
        // Tests only: lets plain http to 127.0.0.1 or ::1 through, for a
        // stand-in ingest. The app never sets it.
        bool allowLoopbackHTTPForTesting = false;
    };

    ReportSender(URL ingestURL, std::shared_ptr<HTTPClient> client, Options options);
    ReportSender(URL ingestURL, std::shared_ptr<HTTPClient> client);

    SendOutcome send(const VigilReport& report, const std::optional<std::string>& accessToken, std::stop_token token = {}) override;

    // Whether uploads to `url` may go out (and carry a token) at all.
    static bool isAcceptableIngestURL(const URL& url, bool allowLoopbackHTTPForTesting = false);
    static SendOutcome outcomeForStatus(int status);

    const URL& ingestURL() const { return m_ingestURL; }

private:
    SendOutcome attempt(const std::string& body, const std::optional<std::string>& accessToken, std::stop_token token);

    URL m_ingestURL;
    std::shared_ptr<HTTPClient> m_client;
    Options m_options;
};

} // namespace zephra
