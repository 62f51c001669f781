#include "ZephraModelKit/Service/GatewayHTTPError.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <optional>
#include <string>

namespace zephra {

ProviderError GatewayHTTPError::make(std::string_view data, int status)
{
    std::string message = utf8::decodeLossy(data.substr(0, 200));
    std::string type = "http_error";

    std::optional<JSONValue> body;
    try {
        body = JSONValue::parse(data);
    } catch (const JSONError&) {
    }
    if (body && body->asObject()) {
        const JSONValue* error = body->find("error");
        if (const std::string* code = error ? error->asString() : nullptr) {
            type = *code;
        } else if (const JSONValue* nested = error ? error->find("message") : nullptr; nested && nested->asString()) {
            message = *nested->asString();
        }
        if (const JSONValue* text = body->find("message"); text && text->asString())
            message = *text->asString();
        if (const JSONValue* issues = body->find("issues"); issues && issues->asArray()) {
            std::string joined;
            for (const JSONValue& issue : *issues->asArray()) {
                const std::string* text = issue.asString();
                if (!text || text->empty())
                    continue;
                if (!joined.empty())
                    joined += "; ";
                joined += *text;
            }
            if (!joined.empty())
                message += " (" + joined + ")";
        }
    }

    if (message.empty() || text::trimmingWhitespaceAndNewlines(message).starts_with('<')) {
        message = status == 404 ? std::string("HTTP 404: the server does not have this endpoint yet")
                                : "HTTP " + std::to_string(status) + " from the server";
    }

    bool retryable = status >= 500 || status == 408;
    if (status == 429)
        retryable = type == "rate_limited" || type == "concurrency_limited";
    return ProviderError::api(status, std::move(type), std::move(message), retryable);
}

} // namespace zephra
