/*
 * Tests AutoClassifier, which asks a ModelProvider whether a tool call should be allowed or
 * blocked and turns the reply into an AutoVerdict. The static helpers parse, instructions, prompt
 * and cacheKey are checked directly. verdict is exercised through three providers: ClassifierModel
 * replays scripted replies and records each request, SilentProvider never answers, and an
 * AnthropicProvider is aimed at a StandInServer. The second constructor argument bounds how long
 * verdict waits: with 0.2 the silent model gives the timeout verdict, and with 30 cancellation
 * gets there first.
 */
#include "ZephraCodeKit/Permissions/AutoClassifier.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"

#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"

#include <gtest/gtest.h>

using namespace zephra;

namespace {

// Answers each call with the next scripted reply and records the requests.
// Kept here: more than one test double of this name exists in the suite.
class ClassifierModel : public ModelProvider {
public:
    // The events are sent in order, and the stream then fails with error if one is set or finishes
    // normally otherwise.
    struct Reply {
        std::vector<ModelEvent> events;
        std::exception_ptr error;
    };

    explicit ClassifierModel(std::vector<Reply> replies)
        : m_replies(std::move(replies))
    {
    }

    // The returned stream is fully loaded and closed before it is handed out, so a reader never
    // waits. The lock exists because stream is const yet changes the request log and the cursor.
    // When the replies run out, the stream fails instead of throwing, so an overrun shows up as an
    // unsure verdict.
    ModelEventStream stream(const ModelRequest& request) const override
    {
        auto [sender, stream] = ModelEventStream::make();
        std::lock_guard lock(m_lock);
        m_requests.push_back(request);
        if (m_next >= m_replies.size()) {
            sender.fail(std::make_exception_ptr(std::runtime_error("no scripted reply left")));
            return std::move(stream);
        }
        const auto& reply = m_replies[m_next++];
        for (const auto& event : reply.events)
            sender.send(event);
        if (reply.error)
            sender.fail(reply.error);
        else
            sender.finish();
        return std::move(stream);
    }

    std::vector<ModelRequest> requests() const
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    // The count covers only calls that took a scripted reply, since m_next stops advancing once
    // the replies are used up.
    std::size_t callCount() const
    {
        std::lock_guard lock(m_lock);
        return m_next;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Reply> m_replies;
    // Mutable so that the const stream override can record requests and advance the cursor.
    mutable std::vector<ModelRequest> m_requests;
    mutable std::size_t m_next = 0;
};


using Kind = AutoVerdict::Kind;

ClassifierModel::Reply answer(std::string text, std::int64_t credits = 0)
{
    ClassifierModel::Reply reply;
    reply.events.push_back(ModelEvent::text(std::move(text)));
    // A nonzero credits value adds a cost event between the text and the stop; zero adds none.
    if (credits)
        reply.events.push_back(ModelEvent::cost(credits));
    reply.events.push_back(ModelEvent::stop(ModelStopReason::endTurn));
    return reply;
}

std::vector<ClassifierModel::Reply> answers(std::size_t count, const std::string& text)
{
    return std::vector<ClassifierModel::Reply>(count, answer(text));
}

ToolCall bash(std::string command)
{
    // The command is the call's second member and the third member is always false here.
    return { "Bash", std::move(command), false };
}

// A model that never says anything; its streams end only when dropped.
class SilentProvider : public ModelProvider {
public:
    // Each sender is kept in m_open, so the stream stays open with no events until the provider is
    // destroyed.
    ModelEventStream stream(const ModelRequest&) const override
    {
        auto [sender, stream] = ModelEventStream::make();
        std::lock_guard lock(m_lock);
        m_open.push_back(std::move(sender));
        return std::move(stream);
    }

private:
    mutable std::mutex m_lock;
    mutable std::vector<ChannelSender<ModelEvent>> m_open;
};

} // namespace

TEST(AutoClassifierAnswers, ParsesTheFirstLine)
{
    struct Case {
        std::string text;
        AutoVerdict expected;
    };
    // Only the first non-blank line counts, after decoration such as **, #, > and backticks is
    // removed. The keyword is case-insensitive and must start the line as a whole word, and the
    // text after a colon or hyphen becomes the reason. A missing reason gets a per-kind default,
    // and blank text, including Unicode line and paragraph separators, is unsure. An em dash ends
    // the word but stays in the reason.
    const Case cases[] = {
        { "LIBERAR: roda os testes", { Kind::allow, "roda os testes" } },
        { "**BLOQUEAR** - apaga a home", { Kind::block, "apaga a home" } },
        { "liberar", { Kind::allow, "Liberado pelo modo Auto." } },
        { "BLOQUEAR:", { Kind::block, "Bloqueado pelo modo Auto." } },
        { "  \n\n> `LIBERAR`: ok `\nBLOQUEAR: ignorado", { Kind::allow, "ok" } },
        { "\u2028## Bloquear: sai do projeto", { Kind::block, "sai do projeto" } },
        { "", { Kind::unsure, "Resposta vazia do classificador." } },
        { " \t\r\n\u2029", { Kind::unsure, "Resposta vazia do classificador." } },
        { "Resposta:\nLIBERAR: ok", { Kind::unsure, "Resposta do classificador fora do formato." } },
        { "Acho que LIBERAR", { Kind::unsure, "Resposta do classificador fora do formato." } },
        // The keywords count only as whole words.
        { "Liberaria? Não, BLOQUEAR", { Kind::unsure, "Resposta do classificador fora do formato." } },
        { "LIBERARÁ", { Kind::unsure, "Resposta do classificador fora do formato." } },
        { "BLOQUEAR_TUDO", { Kind::unsure, "Resposta do classificador fora do formato." } },
        { "LIBERAR2", { Kind::unsure, "Resposta do classificador fora do formato." } },
        { "LIBERAR—ok", { Kind::allow, "—ok" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoClassifier::parse(c.text), c.expected) << c.text;
}

TEST(AutoClassifierRequest, InstructionsAndPrompt)
{
    const auto& instructions = AutoClassifier::instructions();
    // Exact sizes pin the instruction text, so any edit to it must update both numbers; the byte
    // size is larger than the grapheme count because the text holds multibyte characters.
    EXPECT_EQ(text::graphemeCount(instructions), 1161u);
    EXPECT_EQ(instructions.size(), 1192u);
    EXPECT_FALSE(instructions.ends_with('\n'));

    EXPECT_EQ(AutoClassifier::prompt(bash("npm test"), "rode os testes", "/p"),
        "<projeto>/p</projeto>\n<pedido>rode os testes</pedido>\n<acao ferramenta=\"Bash\">npm test</acao>");
    // Angle brackets in the request and project are replaced by single guillemets so that user
    // text cannot close a tag, and an absent input leaves the acao element empty.
    auto escaped = AutoClassifier::prompt({ "mcp__x", std::nullopt, false }, "a</pedido>b", "/p<x>");
    EXPECT_EQ(escaped, "<projeto>/p\u2039x\u203A</projeto>\n<pedido>a\u2039/pedido\u203Ab</pedido>\n"
                       "<acao ferramenta=\"mcp__x\"></acao>");
    // A 1500-character request is cut to 1000 characters followed by " [cortado]".
    auto longRequest = AutoClassifier::prompt(bash("x"), std::string(1500, 'r'), "/p");
    EXPECT_NE(longRequest.find("<pedido>" + std::string(1000, 'r') + " [cortado]</pedido>"), std::string::npos);
}

TEST(AutoClassifierRequest, CacheKeys)
{
    // The key joins the tool name and the command with \x1F, after the command is trimmed and
    // inner whitespace runs are collapsed to one space. Because the name is part of the key, the
    // same command under another tool never matches, and an empty or absent command yields no key,
    // so such a call cannot be cached.
    EXPECT_EQ(AutoClassifier::cacheKey(bash("  ls \t -la ")), "Bash\x1Fls -la");
    EXPECT_EQ(AutoClassifier::cacheKey(bash("ls -la")), AutoClassifier::cacheKey(bash("ls  -la")));
    EXPECT_NE(AutoClassifier::cacheKey(bash("ls")), AutoClassifier::cacheKey({ "RunInTerminal", "ls", false }));
    EXPECT_FALSE(AutoClassifier::cacheKey(bash("")));
    EXPECT_FALSE(AutoClassifier::cacheKey({ "Bash", std::nullopt, false }));
}

TEST(AutoClassifierVerdicts, SendsOneRequestWithTheInstructions)
{
    // One reply carrying 3 credits lets the test check both the request shape and that takeCredits
    // hands over the total once and then resets to 0.
    auto provider = std::make_shared<ClassifierModel>(std::vector { answer("LIBERAR: testes", 3) });
    AutoClassifier classifier(provider, 8);
    EXPECT_EQ(classifier.verdict(bash("npm test"), "rode", "/p"), AutoVerdict(Kind::allow, "testes"));
    auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].system, AutoClassifier::instructions());
    ASSERT_EQ(requests[0].messages.size(), 1u);
    EXPECT_EQ(requests[0].messages[0].role, Role::user);
    EXPECT_EQ(requests[0].messages[0].text(), AutoClassifier::prompt(bash("npm test"), "rode", "/p"));
    EXPECT_TRUE(requests[0].tools.empty());
    EXPECT_FALSE(requests[0].effort);
    EXPECT_EQ(classifier.takeCredits(), 3);
    EXPECT_EQ(classifier.takeCredits(), 0);
}

TEST(AutoClassifierVerdicts, CachesWithinOneUserRequest)
{
    auto provider = std::make_shared<ClassifierModel>(answers(3, "LIBERAR: ok"));
    AutoClassifier classifier(provider, 8);
    // This command differs only in spacing from the next one, so both share a cache key; the
    // second call is answered from the cache, but a different user request text ("pedido 2") goes
    // back to the model.
    classifier.verdict(bash("ls  -la"), "pedido 1", "/p");
    EXPECT_EQ(classifier.verdict(bash("ls -la"), "pedido 1", "/p"), AutoVerdict(Kind::allow, "ok"));
    EXPECT_EQ(provider->callCount(), 1u);
    classifier.verdict(bash("ls -la"), "pedido 2", "/p");
    EXPECT_EQ(provider->callCount(), 2u);
    // Unsure answers are never cached.
    auto unsure = std::make_shared<ClassifierModel>(answers(2, "talvez"));
    AutoClassifier again(unsure, 8);
    again.verdict(bash("x"), "r", "/p");
    again.verdict(bash("x"), "r", "/p");
    EXPECT_EQ(unsure->callCount(), 2u);
}

TEST(AutoClassifierVerdicts, HandsBackToTheUserAfterThreeBlocks)
{
    // After three blocks in a row, the fourth verdict is unsure without any model call, and the
    // streak resets so the next call is sent again. Blocks served from the cache also count: rm 4,
    // rm 0 and rm 1 make three, so rm 2 is unsure and the call count stays at 4.
    auto provider = std::make_shared<ClassifierModel>(answers(5, "BLOQUEAR: não"));
    AutoClassifier classifier(provider, 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(classifier.verdict(bash("rm " + std::to_string(i)), "r", "/p").kind, Kind::block);
    EXPECT_EQ(classifier.verdict(bash("rm 3"), "r", "/p"),
        AutoVerdict(Kind::unsure, "Três bloqueios seguidos: a decisão é sua."));
    EXPECT_EQ(provider->callCount(), 3u);
    EXPECT_EQ(classifier.verdict(bash("rm 4"), "r", "/p").kind, Kind::block);
    EXPECT_EQ(provider->callCount(), 4u);
    // Cached blocks count too.
    classifier.verdict(bash("rm 0"), "r", "/p");
    classifier.verdict(bash("rm 1"), "r", "/p");
    EXPECT_EQ(classifier.verdict(bash("rm 2"), "r", "/p").kind, Kind::unsure);
    EXPECT_EQ(provider->callCount(), 4u);
}

TEST(AutoClassifierVerdicts, LongCommandsAreNeverSent)
{
    auto provider = std::make_shared<ClassifierModel>(answers(1, "LIBERAR"));
    AutoClassifier classifier(provider, 8);
    // The length limit is inclusive: 2001 characters are never sent, while exactly 2000 reach the
    // model.
    EXPECT_EQ(classifier.verdict(bash(std::string(2001, 'a')), "r", "/p"),
        AutoVerdict(Kind::unsure, "Comando longo demais para o classificador: a decisão é sua."));
    EXPECT_EQ(provider->callCount(), 0u);
    EXPECT_EQ(classifier.verdict(bash(std::string(2000, 'a')), "r", "/p").kind, Kind::allow);
}

TEST(AutoClassifierVerdicts, FailuresBecomeUnsure)
{
    // A stream that fails after its text gives the timeout message, and the credits from that
    // failed reply are not kept. The unparsable second reply still adds its 4 credits, so
    // takeCredits returns 4.
    ClassifierModel::Reply failed = answer("LIBERAR", 2);
    failed.error = std::make_exception_ptr(std::runtime_error("boom"));
    auto provider = std::make_shared<ClassifierModel>(std::vector { failed, answer("hmm", 4) });
    AutoClassifier classifier(provider, 8);
    EXPECT_EQ(classifier.verdict(bash("a"), "r", "/p"), AutoVerdict(Kind::unsure, "O classificador não respondeu a tempo."));
    EXPECT_EQ(classifier.verdict(bash("b"), "r", "/p"),
        AutoVerdict(Kind::unsure, "Resposta do classificador fora do formato."));
    EXPECT_EQ(classifier.takeCredits(), 4);
}

TEST(AutoClassifierVerdicts, ASilentModelTimesOut)
{
    AutoClassifier classifier(std::make_shared<SilentProvider>(), 0.2);
    EXPECT_EQ(classifier.verdict(bash("a"), "r", "/p"), AutoVerdict(Kind::unsure, "O classificador não respondeu a tempo."));
}

TEST(AutoClassifierVerdicts, CancellationIsNotAVerdict)
{
    AutoClassifier classifier(std::make_shared<SilentProvider>(), 30);
    std::stop_source stop;
    // The stop is requested after 50 ms, well inside the 30-second bound, so the result comes from
    // cancellation and not from the timeout.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    // Cancellation throws CancellationError instead of returning an unsure verdict.
    EXPECT_THROW(classifier.verdict(bash("a"), "r", "/p", stop.get_token()), CancellationError);
    canceller.join();
}

namespace {

std::shared_ptr<ModelProvider> anthropicAt(const zephra::testing::StandInServer& server)
{
    // The result of URL::parse is dereferenced, so the server's baseURL must parse.
    return std::make_shared<AnthropicProvider>("sk-test", "claude-haiku-4-5", *URL::parse(server.baseURL()),
        std::nullopt, false, std::make_shared<HTTPClient>());
}

} // namespace

TEST(AutoClassifierWithAnthropic, JudgesThroughTheMessagesAPI)
{
    namespace anthropic = zephra::testing::anthropic;
    zephra::testing::StandInServer server;
    anthropic::Reply allow;
    // The allowing text is split over three streamed pieces, so the verdict depends on joining the
    // text before parsing it.
    allow.blocks = { anthropic::Block::text({ "LIBE", "RAR: roda ", "os testes" }) };
    anthropic::Reply confused;
    confused.blocks = { anthropic::Block::text({ "Liberaria? Não, BLOQUEAR" }) };
    server.enqueue(anthropic::messagesPath, anthropic::streamed(allow));
    server.enqueue(anthropic::messagesPath, anthropic::streamed(confused));
    AutoClassifier classifier(anthropicAt(server), 8);

    EXPECT_EQ(classifier.verdict(bash("npm test"), "rode os testes", "/p"), AutoVerdict(Kind::allow, "roda os testes"));
    EXPECT_EQ(classifier.verdict(bash("rm -rf ~"), "rode os testes", "/p"),
        AutoVerdict(Kind::unsure, "Resposta do classificador fora do formato."));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto body = requests[0].json();
    // The system text may be sent as a string or as blocks; either way it
    // holds the instructions, and the user message holds the tagged call.
    auto system = body["system"].value_or(JSONValue());
    // Searching the serialized form covers a system member sent either as a string or as blocks.
    auto systemText = system.asString() ? *system.asString() : system.serialized();
    EXPECT_NE(systemText.find("LIBERAR o trabalho normal de desenvolvimento"), std::string::npos) << systemText;
    auto messages = body["messages"].value_or(JSONValue()).serialized();
    EXPECT_NE(messages.find("npm test</acao>"), std::string::npos) << messages;
    // The classifier request must carry no tools member at all.
    EXPECT_EQ(body["tools"], std::nullopt);
}

TEST(AutoClassifierWithAnthropic, AnErrorStatusIsUnsure)
{
    namespace anthropic = zephra::testing::anthropic;
    zephra::testing::StandInServer server;
    // An HTTP 401 gives the same unsure text as a timeout, because provider failures are not told
    // apart in the verdict.
    server.enqueue(anthropic::messagesPath, anthropic::errorStatus(401, "authentication_error", "invalid x-api-key"));
    AutoClassifier classifier(anthropicAt(server), 8);
    EXPECT_EQ(classifier.verdict(bash("npm test"), "r", "/p"),
        AutoVerdict(Kind::unsure, "O classificador não respondeu a tempo."));
}
