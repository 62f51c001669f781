/*
 * Checks how a refused HTTP reply, given as body text and status, becomes an api-kind provider
 * error. The type comes from a string error field, else "http_error". The message comes from a
 * top-level or nested message, else the body itself, else a status sentence for empty or HTML
 * bodies. Retryability follows the status, and for 429 it also depends on the code. A table drives
 * the main mapping; further tests pin the 200-byte cut of raw bodies and the service codes that
 * the error's predicates read.
 */
#include "ZephraModelKit/Service/GatewayHTTPError.h"

#include <gtest/gtest.h>

#include <string>

using namespace zephra;

namespace {

// One table row: the input status and body, the expected type, message and retryable flag, and a
// name shown through SCOPED_TRACE when a row fails.
struct Case {
    const char* name;
    int status;
    std::string body;
    std::string type;
    std::string message;
    bool retryable;
};

TEST(GatewayHTTPError, MapsRefusedReplies)
{
    const std::string rateLimited = R"({"error":"rate_limited"})";
    const std::string html = "<!DOCTYPE html><html><body>Not here</body></html>";
    // Rows to note: a non-string message makes the whole body the message while the string code
    // still sets the type. Issues are joined with "; " in parentheses, skipping empty and
    // non-string entries. Leading whitespace does not hide HTML, and only 404 gets its own
    // sentence.
    const Case cases[] = {
        { "service code and message", 402, R"({"error":"insufficient_balance","message":"M"})", "insufficient_balance",
            "M", false },
        { "nested message", 500, R"({"error":{"message":"M"}})", "http_error", "M", true },
        { "429 with a retryable code keeps the body as message", 429, rateLimited, "rate_limited", rateLimited, true },
        { "429 concurrency", 429, R"({"error":"concurrency_limited","message":"x"})", "concurrency_limited", "x", true },
        { "429 with another code", 429, R"({"error":"quota","message":"x"})", "quota", "x", false },
        { "408 whatever the body", 408, "slow", "http_error", "slow", true },
        { "issues appended, empty and non-string skipped", 400, R"({"message":"M","issues":["A","",3,"B"]})",
            "http_error", "M (A; B)", false },
        { "issues without a usable string", 400, R"({"message":"M","issues":["",1]})", "http_error", "M", false },
        { "empty body", 502, "", "http_error", "HTTP 502 from the server", true },
        { "HTML 404", 404, html, "http_error", "HTTP 404: the server does not have this endpoint yet", false },
        { "HTML after blank lines", 503, "\n\n  \t" + html, "http_error", "HTTP 503 from the server", true },
        { "JSON string body", 400, R"("just text")", "http_error", R"("just text")", false },
        { "JSON array body", 400, R"([1,2])", "http_error", "[1,2]", false },
        { "string code with a numeric message", 400, R"({"error":"E","message":3})", "E", R"({"error":"E","message":3})",
            false },
        { "message wins over the nested one", 400, R"({"error":{"message":"inner"},"message":"outer"})", "http_error",
            "outer", false },
        { "message not trimmed", 400, R"({"error":"E","message":"  spaced "})", "E", "  spaced ", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status is passed straight through to the error, whatever the body.
        ProviderError error = GatewayHTTPError::make(c.body, c.status);
        EXPECT_EQ(error.kind(), ProviderError::Kind::api);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.type(), c.type);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.retryableFlag(), c.retryable);
    }
}

TEST(GatewayHTTPError, StartingMessageIsTheFirst200BytesWithACutCharacterReplaced)
{
    std::string plain(300, 'a');
    // A 300-byte body keeps only its first 200 bytes as the message.
    EXPECT_EQ(GatewayHTTPError::make(plain, 500).message(), std::string(200, 'a'));

    // "é" is two bytes; byte 200 is its first one.
    std::string cut = std::string(199, 'a') + "é" + std::string(100, 'b');
    // The cut leaves a lone first byte of "é", which becomes U+FFFD after the 199 kept bytes, so
    // the message stays valid UTF-8.
    EXPECT_EQ(GatewayHTTPError::make(cut, 500).message(), std::string(199, 'a') + "\uFFFD");
}

TEST(GatewayHTTPError, ServiceCodesReadThroughProviderErrorTests)
{
    // Each predicate reads the service code. The out-of-credits one also depends on the status:
    // insufficient_balance under 400 does not count.
    EXPECT_TRUE(GatewayHTTPError::make(R"({"error":"unauthorized"})", 401).isSessionEnded());
    EXPECT_TRUE(GatewayHTTPError::make(R"({"error":"duplicate_request"})", 409).isDuplicateRequest());
    EXPECT_TRUE(GatewayHTTPError::make(R"({"error":"group_exhausted"})", 402).isOutOfCredits());
    EXPECT_FALSE(GatewayHTTPError::make(R"({"error":"insufficient_balance"})", 400).isOutOfCredits());
}

} // namespace
