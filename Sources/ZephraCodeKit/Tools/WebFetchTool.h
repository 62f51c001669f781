#pragma once

#include "ZephraCodeKit/Tooling/AgentTool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zephra {

class HTTPClient;
class URL;

// The "WebFetch" tool: one GET of an absolute http(s) address, following
// redirects itself while they stay on the same host (at most five), reading
// at most `maxBytes` of the body, and answering with readable text: HTML
// converted, JSON, XML, JavaScript and text/* as they are, anything else as a
// one-line note. It never throws; every failure is an output.
class WebFetchTool final : public AgentTool {
public:
    static constexpr std::string_view toolName = "WebFetch";
    static constexpr int maxRedirects = 5;
    // Where the User-Agent header points; the product's web site.
    static constexpr std::string_view productSite = "https://zephra.app";

    WebFetchTool(std::shared_ptr<HTTPClient> session, std::int64_t maxCharacters, std::int64_t maxBytes);

    // A client of the tool's own that keeps nothing on disk and follows no
    // redirect by itself.
    static std::shared_ptr<HTTPClient> defaultSession();

    std::string name() const override { return std::string(toolName); }
    std::string description() const override;
    JSONValue inputSchema() const override;
    bool isReadOnly() const override { return true; }
    ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const override;

    std::int64_t maxCharacters() const { return m_maxCharacters; }
    std::int64_t maxBytes() const { return m_maxBytes; }

private:
    std::string render(std::string_view body, std::string_view contentType, const URL& url, std::stop_token token) const;

    std::shared_ptr<HTTPClient> m_session;
    std::int64_t m_maxCharacters;
    std::int64_t m_maxBytes;
};

} // namespace zephra
