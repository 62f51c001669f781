/*
 * Engine threads wait here, on a shared State, until the GUI answers a tool approval or a
 * question, and the views hear of each change through a poster that runs on the GUI thread. The
 * broker owns the State through a shared_ptr that the requester and asker closures also hold, so
 * their waits still end after the broker is gone. The State points back to the broker only weakly,
 * so a delivery that runs after destruction does nothing. Each wait stores a shared answer slot,
 * posts a delivery and sleeps until the slot is filled or its token fires. Each answer fills the
 * slot under the mutex, then notifies and posts with the lock released.
 */
#include "ZephraAppKit/Session/ApprovalBroker.h"

#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraQtSupport/QueuedCall.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zephra {

// The queue and the waiting threads. Engine threads keep it while they wait,
// so it outlives the broker; a broker that goes marks it closed and answers
// everyone.
struct ApprovalBroker::State {
    struct Entry {
        ApprovalRequest request;
        // Shared with the waiting thread, so the waiter can still read the answer after the entry
        // has been erased. It stays empty until the request is answered.
        std::shared_ptr<std::optional<bool>> answer;
    };
    struct Question {
        QuestionRequest request;
        // The outer optional is empty while the asker still waits. An empty inner value means the
        // question was dismissed, replaced or stopped.
        std::shared_ptr<std::optional<std::optional<UserAnswers>>> answer;
    };

    std::mutex mutex;
    // condition_variable_any because only it has a wait that takes a stop_token.
    std::condition_variable_any answered;
    std::deque<Entry> queue;
    std::optional<Question> question;
    // Set by the destructor under the mutex. After that, new requests are refused and new asks get
    // no answer at once, without queueing.
    bool closed = false;
    Poster poster;
    // Weak because the broker owns this State; a strong pointer would keep both alive forever.
    std::weak_ptr<ApprovalBroker> owner;

    // The posted call holds only a weak pointer, so it does nothing once the broker is gone. The
    // handler reads the head when it runs, so several posts in a row all show the current state.
    void publish(void (ApprovalBroker::*deliver)())
    {
        std::weak_ptr<ApprovalBroker> weak = owner;
        poster([weak, deliver] {
            if (auto broker = weak.lock())
                (broker.get()->*deliver)();
        });
    }

    // Returns false without notifying when the id is no longer queued, for example when the
    // request was already answered or cancelled. The notify and the post happen after the lock is
    // released.
    bool resolve(const UUID& id, bool allow)
    {
        {
            std::scoped_lock lock(mutex);
            auto found = std::find_if(queue.begin(), queue.end(), [&](const Entry& entry) { return entry.request.id == id; });
            if (found == queue.end())
                return false;
            *found->answer = allow;
            queue.erase(found);
        }
        answered.notify_all();
        publish(&ApprovalBroker::deliverHead);
        return true;
    }

    // Ignores an id that is not the current question, such as a late answer to a question that was
    // replaced.
    void answer(const UUID& id, std::optional<UserAnswers> answers)
    {
        {
            std::scoped_lock lock(mutex);
            if (!question || question->request.id != id)
                return;
            *question->answer = std::move(answers);
            question.reset();
        }
        answered.notify_all();
        publish(&ApprovalBroker::deliverQuestion);
    }

    bool request(ApprovalRequest request, std::stop_token token)
    {
        auto answer = std::make_shared<std::optional<bool>>();
        {
            std::scoped_lock lock(mutex);
            if (closed)
                return false;
            queue.push_back({ request, answer });
        }
        publish(&ApprovalBroker::deliverHead);
        std::unique_lock lock(mutex);
        // The wait returns false only when the token fires before an answer arrives. The lock is
        // released because resolve takes the same non-recursive mutex. If an answer lands between
        // the wait and resolve, resolve finds no entry and that answer stands.
        if (!answered.wait(lock, token, [&] { return answer->has_value(); })) {
            lock.unlock();
            resolve(request.id, false);
            lock.lock();
        }
        return answer->value_or(false);
    }

    std::optional<UserAnswers> ask(const std::vector<UserQuestion>& questions, std::stop_token token)
    {
        auto answer = std::make_shared<std::optional<std::optional<UserAnswers>>>();
        QuestionRequest request { UUID::random(), questions };
        {
            std::scoped_lock lock(mutex);
            if (closed)
                return std::nullopt;
            // A newer question replaces the one waiting, whose asker gets no answer.
            if (question)
                *question->answer = std::optional<UserAnswers>();
            question = Question { request, answer };
        }
        answered.notify_all();
        publish(&ApprovalBroker::deliverQuestion);
        std::unique_lock lock(mutex);
        // The same cancellation path as in request: the lock is dropped so that answer can take
        // the mutex.
        if (!answered.wait(lock, token, [&] { return answer->has_value(); })) {
            lock.unlock();
            this->answer(request.id, std::nullopt);
            lock.lock();
        }
        return answer->value_or(std::nullopt);
    }

    // The ids are gathered under the lock and then answered one by one with the lock released,
    // because resolve and answer lock the mutex themselves. Requests are refused in queue order,
    // oldest first.
    void cancelAll()
    {
        std::vector<UUID> ids;
        std::optional<UUID> asked;
        {
            std::scoped_lock lock(mutex);
            for (const auto& entry : queue)
                ids.push_back(entry.request.id);
            if (question)
                asked = question->request.id;
        }
        for (const auto& id : ids)
            resolve(id, false);
        if (asked)
            answer(*asked, std::nullopt);
    }
};

namespace {

// The session rule comes from the call's own primary argument inside make. `shown` only replaces
// the detail the user sees.
ApprovalRequest requestFor(const ToolCall& call, const PermissionDecision& decision, std::optional<std::string> shown)
{
    auto request = ApprovalRequest::make(UUID::random(), call.tool, call.primary, decision.reason, call.unsandboxed);
    if (shown)
        request.detail = std::move(shown);
    return request;
}

// With no application object, the work is dropped and no delivery happens.
void postToApplication(std::function<void()> work)
{
    if (auto* application = QCoreApplication::instance())
        postQueued(application, std::move(work));
}

} // namespace

std::shared_ptr<ApprovalBroker> ApprovalBroker::make(Poster poster)
{
    // The constructor is private, so brokers come only from here. An empty poster falls back to
    // posting to the application.
    std::shared_ptr<ApprovalBroker> broker(new ApprovalBroker(poster ? std::move(poster) : Poster(postToApplication)));
    // Set after the shared_ptr exists, because publish needs a weak pointer it can lock.
    broker->m_state->owner = broker;
    return broker;
}

ApprovalBroker::ApprovalBroker(Poster poster)
    : m_state(std::make_shared<State>())
{
    m_state->poster = std::move(poster);
}

// Closing first keeps new waiters out. cancelAll then answers everyone already waiting; its posts
// find the weak pointer expired and do nothing.
ApprovalBroker::~ApprovalBroker()
{
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->closed = true;
    }
    m_state->cancelAll();
}

bool ApprovalBroker::request(const ToolCall& call, const PermissionDecision& decision, std::stop_token token)
{
    return m_state->request(requestFor(call, decision, std::nullopt), std::move(token));
}

bool ApprovalBroker::request(const ToolCall& call, const PermissionDecision& decision,
    std::optional<std::string> shownDetail, std::stop_token token)
{
    return m_state->request(requestFor(call, decision, std::move(shownDetail)), std::move(token));
}

std::optional<UserAnswers> ApprovalBroker::ask(const std::vector<UserQuestion>& questions, std::stop_token token)
{
    return m_state->ask(questions, std::move(token));
}

ApprovalBroker::Requester ApprovalBroker::requester() const
{
    // Captures the State, not the broker, so this closure keeps working after the broker is
    // destroyed.
    return [state = m_state](const ToolCall& call, const PermissionDecision& decision,
               const std::optional<std::string>& shown, std::stop_token token) {
        return state->request(requestFor(call, decision, shown), std::move(token));
    };
}

AskUserFunction ApprovalBroker::asker() const
{
    return [state = m_state](const std::vector<UserQuestion>& questions, std::stop_token token) {
        return state->ask(questions, std::move(token));
    };
}

void ApprovalBroker::resolve(const UUID& id, bool allow) { m_state->resolve(id, allow); }

// Answers whichever question is current now. If a newer one replaces it between the read and the
// answer, the stale id is ignored.
void ApprovalBroker::answerQuestion(std::optional<UserAnswers> answers)
{
    std::optional<UUID> id;
    {
        std::scoped_lock lock(m_state->mutex);
        if (m_state->question)
            id = m_state->question->request.id;
    }
    if (id)
        m_state->answer(*id, std::move(answers));
}

void ApprovalBroker::cancelAll() { m_state->cancelAll(); }

void ApprovalBroker::setOnChange(ApprovalHandler handler) { m_onChange = std::move(handler); }
void ApprovalBroker::setOnQuestion(QuestionHandler handler) { m_onQuestion = std::move(handler); }

std::optional<ApprovalRequest> ApprovalBroker::head() const
{
    std::scoped_lock lock(m_state->mutex);
    if (m_state->queue.empty())
        return std::nullopt;
    // Returns a copy taken under the lock, so the caller never touches the queue.
    return m_state->queue.front().request;
}

std::optional<QuestionRequest> ApprovalBroker::pendingQuestion() const
{
    std::scoped_lock lock(m_state->mutex);
    if (!m_state->question)
        return std::nullopt;
    return m_state->question->request;
}

std::vector<ApprovalRequest> ApprovalBroker::waiting() const
{
    std::scoped_lock lock(m_state->mutex);
    std::vector<ApprovalRequest> requests;
    for (const auto& entry : m_state->queue)
        requests.push_back(entry.request);
    return requests;
}

void ApprovalBroker::deliverHead()
{
    // Runs on the GUI thread through publish and passes the head as it is at that moment.
    if (m_onChange)
        m_onChange(head());
}

void ApprovalBroker::deliverQuestion()
{
    if (m_onQuestion)
        m_onQuestion(pendingQuestion());
}

} // namespace zephra
