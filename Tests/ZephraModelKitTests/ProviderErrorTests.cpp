#include "ZephraModelKit/ProviderError.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(ProviderError, UserMessagesForAPIAnswers)
{
    struct Case {
        int status;
        const char* type;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        { 401, "unauthorized", "whatever", "Sua sessão da Tessaly terminou. Entre de novo nos Ajustes." },
        { 403, "unauthorized", "", "O provedor recusou a chave de API. Confira a chave nos Ajustes." },
        { 401, "authentication_error", "  key\n", "O provedor recusou a chave de API (key). Confira a chave nos Ajustes." },
        { 403, "forbidden", "", "O provedor recusou a chave de API. Confira a chave nos Ajustes." },
        { 400, "moderation_blocked", "", "O pedido foi recusado pela moderação. Nada foi descontado do seu saldo." },
        { 400, "moderation_blocked", "O pedido foi recusado pela moderação.",
            "O pedido foi recusado pela moderação. Nada foi descontado do seu saldo." },
        { 400, "moderation_blocked", "Conteúdo bloqueado.", "Conteúdo bloqueado. Nada foi descontado do seu saldo." },
        { 401, "moderation_blocked", "", "O pedido foi recusado pela moderação. Nada foi descontado do seu saldo." },
        { 409, "duplicate_request", "ignored",
            "A conexão caiu depois que o servidor recebeu este pedido. Para não cobrar duas vezes, ele não foi "
            "repetido. Envie de novo para continuar." },
        { 409, "conflict", "", "O servidor respondeu com um erro (HTTP 409)." },
        { 500, "api_error", " \n\t", "O servidor respondeu com um erro (HTTP 500)." },
        { 529, "overloaded_error", " Overloaded ", "Overloaded" },
        // Unicode white space trims too.
        { 500, "api_error", "\u00A0falhou\u3000", "falhou" },
    };
    for (const auto& c : cases) {
        auto error = ProviderError::api(c.status, c.type, c.message, false);
        EXPECT_EQ(error.userMessage(), c.expected) << c.status << " " << c.type;
    }
}

TEST(ProviderError, Classification)
{
    EXPECT_TRUE(ProviderError::api(401, "unauthorized", "", false).isSessionEnded());
    EXPECT_FALSE(ProviderError::api(403, "unauthorized", "", false).isSessionEnded());
    EXPECT_TRUE(ProviderError::api(409, "duplicate_request", "", false).isDuplicateRequest());
    EXPECT_FALSE(ProviderError::api(409, "Duplicate_request", "", false).isDuplicateRequest());
    EXPECT_TRUE(ProviderError::api(402, "insufficient_balance", "", false).isOutOfCredits());
    EXPECT_TRUE(ProviderError::api(402, "group_exhausted", "", false).isOutOfCredits());
    EXPECT_FALSE(ProviderError::api(403, "insufficient_balance", "", false).isOutOfCredits());

    EXPECT_TRUE(ProviderError::api(500, "api_error", "", true).isRetryable());
    EXPECT_FALSE(ProviderError::api(500, "api_error", "", false).isRetryable());
    EXPECT_TRUE(ProviderError::network("x").isRetryable());
    EXPECT_FALSE(ProviderError::invalidResponse("x").isRetryable());
}

TEST(ProviderError, DescriptionsAndDetailTexts)
{
    auto network = ProviderError::network(" reset ");
    EXPECT_EQ(network.errorDescription(), "network error:  reset ");
    EXPECT_STREQ(network.what(), "network error:  reset ");
    EXPECT_EQ(network.userMessage(), "Não foi possível falar com o servidor ( reset ). Confira sua conexão e tente de novo.");

    auto invalid = ProviderError::invalidResponse("");
    EXPECT_EQ(invalid.errorDescription(), "invalid response from provider: ");
    EXPECT_EQ(invalid.userMessage(), "O servidor mandou uma resposta que o app não conseguiu ler ().");

    EXPECT_EQ(ProviderError::api(429, "rate_limit_error", "slow down", true).errorDescription(),
        "API error 429: slow down");
}

TEST(ProviderError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(ProviderError::network("a"), ProviderError::network("a"));
    EXPECT_FALSE(ProviderError::network("a") == ProviderError::invalidResponse("a"));
    EXPECT_FALSE(ProviderError::api(500, "t", "m", true) == ProviderError::api(500, "t", "m", false));
}
