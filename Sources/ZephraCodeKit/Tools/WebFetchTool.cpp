#include "ZephraCodeKit/Tools/WebFetchTool.h"

#include "ZephraCodeKit/Search/HTMLText.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

constexpr std::string_view acceptHeader = "text/html,text/markdown,text/plain,application/json;q=0.9,*/*;q=0.5";
constexpr double requestTimeout = 30;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string failedToFetch(const URL& url, std::string_view description)
{
    return "Failed to fetch " + url.text() + ": " + std::string(description);
}

// The media type: lower-cased, before the first ";" (empty pieces skipped),
// trimmed of spaces and tabs.
std::string mediaTypeOf(std::string_view contentType)
{
    std::string lowered = text::lowercased(contentType);
    std::string_view rest = lowered;
    while (!rest.empty()) {
        std::size_t semicolon = rest.find(';');
        std::string_view piece = rest.substr(0, semicolon);
        if (!piece.empty())
            return std::string(text::trimmingSpacesAndTabs(piece));
        if (semicolon == std::string_view::npos)
            break;
        rest.remove_prefix(semicolon + 1);
    }
    return {};
}

bool isTextLike(std::string_view mediaType)
{
    return mediaType.empty() || mediaType.starts_with("text/") || mediaType.find("json") != std::string_view::npos
        || mediaType.find("xml") != std::string_view::npos || mediaType.find("javascript") != std::string_view::npos;
}

} // namespace

WebFetchTool::WebFetchTool(std::shared_ptr<HTTPClient> session, std::int64_t maxCharacters, std::int64_t maxBytes)
    : m_session(std::move(session))
    , m_maxCharacters(maxCharacters)
    , m_maxBytes(maxBytes)
{
}

std::shared_ptr<HTTPClient> WebFetchTool::defaultSession() { return std::make_shared<HTTPClient>(); }

std::string WebFetchTool::description() const
{
    return "Fetches a web page or text resource and returns its content as readable text. If the URL redirects to another "
           "host you are told where, and must call again to follow it.";
}

JSONValue WebFetchTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "url", JSONValue::object({ { "type", "string" }, { "description", "Absolute http(s) URL" } }) },
            }) },
        { "required", JSONValue::array({ "url" }) },
    });
    return schema;
}

ToolOutput WebFetchTool::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    const JSONValue* urlMember = input.find("url");
    const std::string* written = urlMember ? urlMember->asString() : nullptr;
    std::optional<URL> current = written ? URL::parse(*written) : std::nullopt;
    if (!current || (current->scheme() != "http" && current->scheme() != "https") || !current->host()
        || current->host()->empty())
        return ToolOutput::error("url must be an absolute http(s) URL");
    const std::string firstHost = *current->host();

    for (int redirects = 0;;) {
        HTTPRequest request(*current);
        request.headers = {
            { "User-Agent", "ZephraCode/0.1 (+" + std::string(productSite) + ")" },
            { "Accept", std::string(acceptHeader) },
        };
        request.idleTimeout = requestTimeout;
        request.connectTimeout = requestTimeout;
        request.acceptCompressed = true;

        std::string body;
        std::unique_ptr<HTTPResponse> response;
        try {
            response = m_session->send(request, token);
            // Every response is read up to the cap, redirects and errors too;
            // the rest of the body is never read.
            std::string chunk;
            auto cap = static_cast<std::size_t>(std::max<std::int64_t>(m_maxBytes, 0));
            while (body.size() < cap && response->readChunk(chunk)) {
                body.append(chunk, 0, std::min(chunk.size(), cap - body.size()));
                chunk.clear();
            }
        } catch (const HTTPError& error) {
            return ToolOutput::error(failedToFetch(*current, error.what()));
        } catch (const CancellationError& error) {
            return ToolOutput::error(failedToFetch(*current, error.what()));
        }

        int status = response->status();
        auto location = response->head().header("Location");
        std::optional<URL> next = (isRedirect(status) && location) ? current->resolving(*location) : std::nullopt;
        if (next) {
            auto nextHost = next->host();
            if (!nextHost || *nextHost != firstHost)
                return ToolOutput("The URL redirected to a different host: " + next->text()
                        + "\nCall WebFetch again with that URL if you want to follow it.",
                    false);
            if (redirects == maxRedirects)
                return ToolOutput::error("Too many redirects (" + std::to_string(maxRedirects) + ") fetching " + *written
                    + "; this may be a redirect loop");
            ++redirects;
            current = std::move(next);
            continue;
        }
        if (status < 200 || status > 299)
            return ToolOutput::error("HTTP " + std::to_string(status) + " fetching " + current->text());

        try {
            return ToolOutput(render(body, response->head().header("Content-Type").value_or(""), *current, token), false);
        } catch (const CancellationError& error) {
            return ToolOutput::error(failedToFetch(*current, error.what()));
        }
    }
}

std::string WebFetchTool::render(
    std::string_view body, std::string_view contentType, const URL& url, std::stop_token token) const
{
    std::string mediaType = mediaTypeOf(contentType);
    if (!isTextLike(mediaType))
        return "URL: " + url.text() + "\n\n[binary content: " + mediaType + ", " + std::to_string(body.size())
            + " bytes — not shown]";
    std::string text = utf8::decodeLossy(body);
    if (mediaType.find("html") != std::string::npos)
        text = HTMLText::convert(text, token);
    std::string note;
    auto limit = static_cast<std::size_t>(std::max<std::int64_t>(m_maxCharacters, 0));
    std::string_view kept = text::graphemePrefix(text, limit);
    if (kept.size() < text.size()) {
        text.resize(kept.size());
        note = "\n\n[Content truncated at " + std::to_string(m_maxCharacters) + " characters]";
    }
    return "URL: " + url.text() + "\n\n" + text + note;
}

} // namespace zephra
