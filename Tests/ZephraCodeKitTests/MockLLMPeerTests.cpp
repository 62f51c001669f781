// The OpenAI-compatible provider against mock-llm, a real third-party
// OpenAI-compatible server from npm (installed by scripts/setup.sh).

#include "ZephraCodeKit/Providers/OpenAICompatibleProvider.h"

#include "Peers/ChildProcess.h"
#include "Peers/LoopbackSockets.h"
#include "ZephraModelKit/ProviderError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace zephra;
namespace peers = zephra::testing;
namespace fs = std::filesystem;

namespace {

// Echoes the last user message; "error-401" gets the API's key error, which
// mock-llm sends inside the stream; "headers" gets what arrived of our request.
constexpr const char* configuration = R"yaml(streaming:
  chunkSize: 4
  chunkIntervalMs: 20
rules:
  - path: "/v1/chat/completions"
    method: "POST"
    match: "@"
    response:
      status: 200
      content: |
        {"id": "chatcmpl-{{timestamp}}", "object": "chat.completion", "model": "{{jmes request body.model}}",
         "choices": [{"message": {"role": "assistant", "content": "{{jmes request body.messages[-1].content}}"}, "finish_reason": "stop"}]}
  - path: "/v1/chat/completions"
    method: "POST"
    match: "body.messages[-1].content == 'headers'"
    response:
      status: 200
      content: |
        {"id": "chatcmpl-{{timestamp}}", "object": "chat.completion", "model": "m",
         "choices": [{"message": {"role": "assistant", "content": "{{jmes request headers.authorization}} {{jmes request body.max_tokens}}"}, "finish_reason": "stop"}]}
  - path: "/v1/chat/completions"
    method: "POST"
    match: "contains(body.messages[-1].content, 'error-401')"
    response:
      status: 401
      content: |
        {"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error", "param": null, "code": "invalid_api_key"}}
)yaml";

// Reads the whole file into a string; a file that cannot be opened yields empty text.
std::string readFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Polls the condition every 20 ms for up to 30 s. It returns true as soon as the condition holds
// and false once the deadline passes, so a hung peer cannot hang the run.
bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The main script named by the installed package, or absent when npm has not
// installed it.
std::optional<fs::path> mockLLMScript()
{
    fs::path package = fs::path(ZEPHRA_SOURCE_DIR) / "Tests/Peers/node_modules/@dwmkerr/mock-llm";
    auto manifest = package / "package.json";
    if (!fs::exists(manifest))
        return std::nullopt;
    // The manifest's "main" names the entry script. When it is missing or not a string,
    // dist/main.js is assumed.
    auto main = JSONValue::parse(readFile(manifest))["main"];
    auto script = package / (main && main->asString() ? *main->asString() : "dist/main.js");
    return fs::exists(script) ? std::optional(script) : std::nullopt;
}

class MockLLMPeerTest : public ::testing::Test {
protected:
    // Writes the rule file into a per-process temporary folder and starts mock-llm there, trying
    // fresh ports up to three times. A failed start aborts the test and shows the last captured
    // output.
    void SetUp() override
    {
        auto script = mockLLMScript();
        ASSERT_TRUE(script) << "mock-llm is not installed in Tests/Peers/node_modules: run scripts/setup.sh";
        // The process id in the name keeps concurrent test processes from sharing a folder.
        m_folder = fs::temp_directory_path() / ("zephra-mock-llm-" + std::to_string(getpid()));
        fs::create_directories(m_folder);
        std::ofstream(m_folder / "mock-llm.yaml") << configuration;
        // The chosen port may be taken again before mock-llm binds it; try another then.
        for (int attempt = 0; attempt < 3 && !m_process; ++attempt)
            start(*script);
        ASSERT_TRUE(m_process) << "mock-llm did not start:\n" << m_lastOutput;
    }

    // The process is dropped before the folder it runs in is removed. Removal errors go into
    // ignored, so teardown cannot fail a test.
    void TearDown() override
    {
        m_process.reset();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Builds a provider against the running server with key "sk-mock", model "gpt-mock", an
    // X-Title header and a token limit of 8192. Tests may pass their own client to watch its
    // lifetime.
    OpenAICompatibleProvider provider(std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>())
    {
        auto base = URL::parse("http://127.0.0.1:" + std::to_string(m_port) + "/v1").value();
        return OpenAICompatibleProvider("sk-mock", "gpt-mock", base, { { "X-Title", "Zephra One" } }, 8192, std::move(client));
    }

    static ModelRequest ask(std::string text)
    {
        ModelRequest request;
        request.messages = { Message::user(std::move(text)) };
        return request;
    }

    // Output of the running server, or of the last failed start, for failure messages.
    std::string serverLog() const { return m_process ? m_process->output() : m_lastOutput; }

private:
    // Picks a free loopback port and launches node with HOST and PORT set. The process is kept
    // only if it answers its health check; otherwise its output is saved and the unique_ptr drops
    // it.
    void start(const fs::path& script)
    {
        m_port = peers::freeLoopbackPort();
        auto process = std::make_unique<peers::ChildProcess>("node",
            std::vector<std::string> { script.string(), "--config", (m_folder / "mock-llm.yaml").string() },
            std::vector<std::string> { "HOST=127.0.0.1", "PORT=" + std::to_string(m_port) }, m_folder);
        if (waitUntilAnswering(*process))
            m_process = std::move(process);
        else
            m_lastOutput = process->output();
    }

    bool waitUntilAnswering(peers::ChildProcess& process)
    {
        HTTPClient client;
        HTTPRequest health(URL::parse("http://127.0.0.1:" + std::to_string(m_port) + "/health").value());
        health.connectTimeout = 2;
        health.totalTimeout = 5;
        // The probe stops early once the process has exited, and the following && turns that into
        // failure. HTTP errors while the server is still binding only mean it is not ready yet.
        return eventually([&] {
            if (!process.isRunning())
                return true; // gave up; the caller sees it is not running
            try {
                return client.send(health)->status() == 200;
            } catch (const HTTPError&) {
                return false;
            }
        }) && process.isRunning();
    }

    fs::path m_folder;
    int m_port = 0;
    std::unique_ptr<peers::ChildProcess> m_process;
    std::string m_lastOutput;
};

struct Outcome {
    std::vector<ModelEvent> events;
    std::optional<ProviderError> error;
    std::string text;
};

// Drains the stream and concatenates the Text events into text. A ProviderError thrown by next
// ends collection and is kept, together with the events that came before it.
Outcome collect(ModelEventStream stream)
{
    Outcome outcome;
    try {
        while (auto event = stream.next()) {
            if (auto* text = event->as<ModelEvent::Text>())
                outcome.text += text->text;
            outcome.events.push_back(std::move(*event));
        }
    } catch (const ProviderError& error) {
        outcome.error = error;
    }
    return outcome;
}

} // namespace

TEST_F(MockLLMPeerTest, StreamsTheReplyInPiecesAndStopsOnce)
{
    const std::string message = "Hello from a real OpenAI-compatible server";
    auto outcome = collect(provider().stream(ask(message)));

    ASSERT_FALSE(outcome.error) << outcome.error->errorDescription() << "\n" << serverLog();
    EXPECT_EQ(outcome.text, message);
    // The configured chunkSize splits the echoed reply, so several Text events must precede the
    // final stop.
    ASSERT_GT(outcome.events.size(), 2u); // the text came in several pieces
    for (std::size_t i = 0; i + 1 < outcome.events.size(); ++i)
        EXPECT_TRUE(outcome.events[i].as<ModelEvent::Text>()) << describe(outcome.events[i]);
    EXPECT_EQ(outcome.events.back(), ModelEvent::stop(ModelStopReason::endTurn));
}

TEST_F(MockLLMPeerTest, TheServerSeesOurKeyAndTokenLimit)
{
    auto outcome = collect(provider().stream(ask("headers")));
    ASSERT_FALSE(outcome.error) << outcome.error->errorDescription() << "\n" << serverLog();
    // The "headers" rule echoes the Authorization header and max_tokens. This shows the key goes
    // out as a Bearer token and that the 8192 limit is sent under max_tokens for a loopback host.
    EXPECT_EQ(outcome.text, "Bearer sk-mock 8192");
}

TEST_F(MockLLMPeerTest, AnErrorSentInsideTheStreamFailsIt)
{
    auto outcome = collect(provider().stream(ask("please error-401")));
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_TRUE(outcome.error) << serverLog();
    // The 401 body arrives inside a 200 response, so the error carries status 200 and kind
    // provider_error, and is not retryable.
    EXPECT_EQ(*outcome.error, ProviderError::api(200, "provider_error", "Incorrect API key provided.", false))
        << outcome.error->errorDescription();
}

TEST_F(MockLLMPeerTest, DroppingTheStreamAfterTheFirstTextEndsTheRequestQuietly)
{
    std::string longMessage;
    // 300 repetitions give 1500 characters, so the reply is still streaming when the stream is
    // dropped after its first event.
    for (int i = 0; i < 300; ++i)
        longMessage += "word ";
    auto client = std::make_shared<HTTPClient>();
    std::weak_ptr<HTTPClient> clientInUse = client;
    {
        // std::exchange moves the only strong reference to the client into the provider. The
        // weak_ptr then tells when the reply's work lets go of it.
        auto dropping = provider(std::exchange(client, nullptr));
        auto stream = dropping.stream(ask(longMessage));
        std::optional<ModelEvent> first;
        ASSERT_NO_THROW(first = stream.next());
        EXPECT_EQ(first, ModelEvent::text("word"));
    }
    // The reply's task held the last reference to its client: it has ended.
    EXPECT_TRUE(eventually([&] { return clientInUse.expired(); })) << serverLog();

    // The server took the abandoned connection in its stride.
    auto outcome = collect(provider().stream(ask("still there")));
    EXPECT_FALSE(outcome.error) << outcome.error->errorDescription() << "\n" << serverLog();
    EXPECT_EQ(outcome.text, "still there");
}
