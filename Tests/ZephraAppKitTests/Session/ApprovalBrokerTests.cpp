// The broker between the engine's waiting threads and the user's answers.
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace zephra {
namespace {

// Posts to a list the test runs when it wants, so it sees every delivery.
struct ManualPoster {
    // Posted calls are held here until runAll, so the test decides when the broker's callbacks
    // reach it.
    std::mutex mutex;
    std::deque<std::function<void()>> calls;

    ApprovalBroker::Poster poster()
    {
        return [this](std::function<void()> call) {
            std::scoped_lock lock(mutex);
            calls.push_back(std::move(call));
        };
    }
    // One call is taken out under the lock and run after the lock is released, so a call that
    // posts again neither deadlocks nor is missed: the loop runs it too.
    void runAll()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::scoped_lock lock(mutex);
                if (calls.empty())
                    return;
                call = std::move(calls.front());
                calls.pop_front();
            }
            call();
        }
    }
};

UserQuestion asking(std::string text)
{
    UserQuestion question;
    question.question = std::move(text);
    return question;
}

ToolCall bash(std::string command) { return ToolCall { "Bash", std::move(command), false }; }
PermissionDecision ask() { return PermissionDecision(PermissionBehavior::ask, "needs approval"); }

// Waits, without sleeping, until the broker holds `count` approvals.
void awaitWaiting(const ApprovalBroker& broker, std::size_t count)
{
    // Spins with yield until enough requests are queued; it does not sleep.
    while (broker.waiting().size() < count)
        std::this_thread::yield();
}

// Three requests wait on their own threads, and the oldest stays at the head until it is answered.
TEST(ApprovalBroker, ServesTheOldestFirstAndResolvesByID)
{
    ManualPoster posts;
    auto broker = ApprovalBroker::make(posts.poster());
    std::vector<std::optional<ApprovalRequest>> heads;
    broker->setOnChange([&](const std::optional<ApprovalRequest>& head) { heads.push_back(head); });

    std::vector<std::future<bool>> answers;
    for (auto command : { "one", "two", "three" }) {
        // broker is captured by reference; command by value, since the loop variable changes.
        answers.push_back(std::async(std::launch::async, [&, command] { return broker->request(bash(command), ask()); }));
        // Waiting for each request before starting the next fixes the queue order to launch order.
        awaitWaiting(*broker, answers.size());
    }
    auto waiting = broker->waiting();
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].detail, "one");

    // Answering the middle request first leaves "one" at the head.
    broker->resolve(waiting[1].id, true);
    EXPECT_TRUE(answers[1].get());
    // onChange runs only through the poster, so heads is read after runAll.
    posts.runAll();
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.back()->detail, "one");

    broker->resolve(waiting[0].id, false);
    EXPECT_FALSE(answers[0].get());
    broker->resolve(waiting[0].id, true); // answered already: ignored
    posts.runAll();
    // After "one" and "two" are answered, "three" is the head.
    EXPECT_EQ(heads.back()->detail, "three");

    broker->resolve(waiting[2].id, true);
    EXPECT_TRUE(answers[2].get());
    posts.runAll();
    // An empty queue is reported as no head.
    EXPECT_FALSE(heads.back().has_value());
}

TEST(ApprovalBroker, CancelAllRefusesEveryoneAndDismissesTheQuestion)
{
    ManualPoster posts;
    auto broker = ApprovalBroker::make(posts.poster());
    // Both start engaged, so the expectations at the end prove the callbacks cleared them.
    std::optional<ApprovalRequest> head = ApprovalRequest {};
    std::optional<QuestionRequest> question = QuestionRequest {};
    broker->setOnChange([&](const std::optional<ApprovalRequest>& value) { head = value; });
    broker->setOnQuestion([&](const std::optional<QuestionRequest>& value) { question = value; });

    std::vector<std::future<bool>> approvals;
    for (int i = 0; i < 20; ++i) {
        approvals.push_back(std::async(std::launch::async, [&] { return broker->request(bash("x"), ask()); }));
        awaitWaiting(*broker, approvals.size());
    }
    auto asked = std::async(std::launch::async, [&] { return broker->ask({ asking("Which?") }); });
    while (!broker->pendingQuestion())
        std::this_thread::yield();

    // Every one of the 20 approvals is refused, and the question gets no answer.
    broker->cancelAll();
    for (auto& approval : approvals)
        EXPECT_FALSE(approval.get());
    EXPECT_FALSE(asked.get().has_value());
    posts.runAll();
    EXPECT_FALSE(head.has_value());
    EXPECT_FALSE(question.has_value());
}

TEST(ApprovalBroker, AnswersFromTwoThreadsResumeEachCallerOnce)
{
    // The poster drops every call, since no change callback is set in this test.
    auto broker = ApprovalBroker::make([](std::function<void()>) { });
    constexpr int count = 200;
    std::vector<std::future<bool>> approvals;
    for (int i = 0; i < count; ++i)
        approvals.push_back(std::async(std::launch::async, [&] { return broker->request(bash("x"), ask()); }));
    awaitWaiting(*broker, count);
    auto waiting = broker->waiting();
    // Both threads answer every request, one allowing and one refusing: each
    // caller gets exactly one of the two answers.
    auto answerAll = [&](bool allow) {
        for (const auto& request : waiting)
            broker->resolve(request.id, allow);
    };
    std::thread first(answerAll, true);
    std::thread second(answerAll, false);
    first.join();
    second.join();
    for (auto& approval : approvals)
        approval.get();
    EXPECT_TRUE(broker->waiting().empty());
}

TEST(ApprovalBroker, AStoppedCallerIsRefusedAndLeavesTheQueue)
{
    auto broker = ApprovalBroker::make([](std::function<void()>) { });
    std::stop_source stop;
    // The request takes the stop token as a third argument.
    auto answer = std::async(std::launch::async, [&] { return broker->request(bash("x"), ask(), stop.get_token()); });
    awaitWaiting(*broker, 1);
    // Stopping refuses the caller and also removes its request from the queue.
    stop.request_stop();
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(broker->waiting().empty());

    std::stop_source early;
    // A token stopped before the call is refused at once, and no question is left pending.
    early.request_stop();
    EXPECT_FALSE(broker->request(bash("y"), ask(), early.get_token()));
    EXPECT_FALSE(broker->ask({ asking("q") }, early.get_token()).has_value());
    EXPECT_FALSE(broker->pendingQuestion());
}

TEST(ApprovalBroker, ANewerQuestionDismissesTheOlderOne)
{
    auto broker = ApprovalBroker::make([](std::function<void()>) { });
    auto first = std::async(std::launch::async, [&] { return broker->ask({ asking("first") }); });
    while (!broker->pendingQuestion())
        std::this_thread::yield();
    // The second ask dismisses the first, whose caller gets no answer.
    auto second = std::async(std::launch::async, [&] { return broker->ask({ asking("second") }); });
    EXPECT_FALSE(first.get().has_value());
    // Waits until the pending question is the second, so the answer below goes to it.
    while (!broker->pendingQuestion() || broker->pendingQuestion()->questions.front().question != "second")
        std::this_thread::yield();
    broker->answerQuestion(UserAnswers { { 0, "yes" } });
    EXPECT_EQ(second.get(), (UserAnswers { { 0, "yes" } }));
    broker->answerQuestion(UserAnswers { { 0, "late" } }); // nothing waits: ignored
}

TEST(ApprovalBroker, GoingAwayReleasesEveryWaitingEngineThread)
{
    auto broker = ApprovalBroker::make([](std::function<void()>) { });
    // What the engine holds: the waits, not the broker.
    auto requester = broker->requester();
    auto asker = broker->asker();
    auto approval = std::async(std::launch::async,
        [&] { return requester(bash("x"), ask(), std::nullopt, std::stop_token {}); });
    auto question = std::async(std::launch::async, [&] { return asker({ asking("q") }, std::stop_token {}); });
    awaitWaiting(*broker, 1);
    while (!broker->pendingQuestion())
        std::this_thread::yield();

    // Destroying the broker refuses the waiting approval and gives the question no answer, though
    // the engine still holds requester and asker.
    broker.reset();
    EXPECT_FALSE(approval.get());
    EXPECT_FALSE(question.get().has_value());
    // Later asks are refused at once.
    EXPECT_FALSE(requester(bash("y"), ask(), std::nullopt, std::stop_token {}));
    EXPECT_FALSE(asker({ asking("q") }, std::stop_token {}).has_value());
}

TEST(ApprovalRequest, DisplayDetailAndAnnouncement)
{
    auto request = [](std::optional<std::string> detail, bool unsandboxed = false) {
        return ApprovalRequest::make(UUID::random(), "Bash", std::move(detail), "r", unsandboxed);
    };
    // Up to 4000 characters are shown whole; 4005 shows the first 4000 plus a note of the 5 left
    // out.
    EXPECT_EQ(request(std::string(4000, 'a')).displayDetail(), std::string(4000, 'a'));
    EXPECT_EQ(request(std::string(4005, 'a')).displayDetail(), std::string(4000, 'a') + "\n… (+5 caracteres)");
    EXPECT_EQ(request(std::nullopt).displayDetail(), std::nullopt);

    struct Case {
        ApprovalRequest request;
        std::string announcement;
    };
    // The announcement appends ". " and the detail, cut to 160 characters plus "…". With no detail
    // it stops after the tool name, while an empty detail still gets the ". ".
    const Case cases[] = {
        { request("ls"), "Permissão necessária: Bash. ls" },
        { request("ls", true), "Permissão necessária: Bash fora do sandbox. ls" },
        { request(std::nullopt), "Permissão necessária: Bash" },
        { request(""), "Permissão necessária: Bash. " },
        { request(std::string(160, 'b')), "Permissão necessária: Bash. " + std::string(160, 'b') },
        { request(std::string(161, 'b')), "Permissão necessária: Bash. " + std::string(160, 'b') + "…" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.request.announcement(), test.announcement);
    // Characters, not bytes: 160 accented letters are not cut.
    std::string accented;
    for (int i = 0; i < 160; ++i)
        accented += "é";
    // Each "é" is two bytes, so this detail is 320 bytes but only 160 characters long, and it is
    // not cut.
    EXPECT_EQ(request(accented).announcement(), "Permissão necessária: Bash. " + accented);
}

} // namespace
} // namespace zephra
