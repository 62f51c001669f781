/*
 * Uploads one report as a JSON POST to a fixed ingest URL and maps the result onto SendOutcome,
 * which the caller uses to keep or drop the queued report. send first checks the URL and shrinks
 * the report to maxBodyBytes. attempt then builds a request that follows no redirect and uses one
 * timeout for connecting, idling and the total. Transport errors and cancellation both come back
 * as retry, and a 401 with a token is tried once more without it.
 */
#include "VigilKit/ReportSender.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

ReportSender::ReportSender(URL ingestURL, std::shared_ptr<HTTPClient> client, Options options)
    : m_ingestURL(std::move(ingestURL))
    , m_client(std::move(client))
    , m_options(options)
{
}

ReportSender::ReportSender(URL ingestURL, std::shared_ptr<HTTPClient> client)
    : ReportSender(std::move(ingestURL), std::move(client), Options {})
{
}

// Needs a non-empty host, and the scheme is compared in lower case. Plain http is allowed only
// with the test flag and only to a loopback host, given with or without brackets.
bool ReportSender::isAcceptableIngestURL(const URL& url, bool allowLoopbackHTTPForTesting)
{
    auto host = url.host();
    if (!host || host->empty())
        return false;
    std::string scheme = text::lowercased(url.scheme());
    if (scheme == "https")
        return true;
    return allowLoopbackHTTPForTesting && scheme == "http" && (*host == "127.0.0.1" || *host == "[::1]" || *host == "::1");
}

// 408 and 429 are checked before the 4xx range, so they are retried rather than dropped. Anything
// outside 2xx, 4xx and 5xx, such as a 302 (redirects are not followed) or 0, also ends up as
// retry. For example 404 is dropped and 503 is serverError.
SendOutcome ReportSender::outcomeForStatus(int status)
{
    if (status >= 200 && status <= 299)
        return SendOutcome::delivered;
    if (status == 408 || status == 429)
        return SendOutcome::retry;
    if (status >= 400 && status <= 499)
        return SendOutcome::dropped;
    if (status >= 500 && status <= 599)
        return SendOutcome::serverError;
    return SendOutcome::retry;
}

SendOutcome ReportSender::send(const VigilReport& report, const std::optional<std::string>& accessToken, std::stop_token token)
{
    // An endpoint we may not talk to is no fault of the report: it stays queued.
    if (!isAcceptableIngestURL(m_ingestURL, m_options.allowLoopbackHTTPForTesting))
        return SendOutcome::retry;
    std::string body;
    try {
        // A report that cannot be encoded will never encode, so it is dropped rather than retried.
        body = report.fit(maxBodyBytes).encoded();
    } catch (const JSONError&) {
        return SendOutcome::dropped;
    }
    SendOutcome outcome = attempt(body, accessToken, token);
    return outcome;
}

SendOutcome ReportSender::attempt(const std::string& body, const std::optional<std::string>& accessToken, std::stop_token token)
{
    HTTPRequest request(m_ingestURL, "POST");
    request.headers.emplace_back("Content-Type", "application/json");
    if (accessToken)
        request.headers.emplace_back("Authorization", "Bearer " + *accessToken);
    request.body = body;
    request.followRedirects = false;
    request.connectTimeout = m_options.timeout;
    request.idleTimeout = m_options.timeout;
    request.totalTimeout = m_options.timeout;
    int status = 0;
    try {
        // Every exception from the client becomes retry, so send returns an outcome rather than
        // throwing.
        auto response = m_client->send(request, token);
        status = response->status();
    } catch (const HTTPError&) {
        return SendOutcome::retry;
    } catch (const CancellationError&) {
        return SendOutcome::retry;
    } catch (const std::exception&) {
        return SendOutcome::retry;
    }
    // A token the server no longer takes: once more without it.
    if (accessToken && status == 401)
        return attempt(body, std::nullopt, token);
    return outcomeForStatus(status);
}

} // namespace zephra
