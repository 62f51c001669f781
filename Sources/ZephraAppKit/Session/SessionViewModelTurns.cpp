// Running a turn: the engine's call on a worker, its events carried to the
// GUI thread in batches, and the bookkeeping at its end.
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionViewModelWork.h"
#include "ZephraAppKit/Session/TranscriptRows.h"
#include "ZephraAppKit/Support/FrameTicks.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Deadline.h"

#include <QTimer>

#include <chrono>

namespace zephra {

void SessionViewModel::startTurn(const std::string& text, bool wake)
{
    m_openAssistant.reset();
    m_openThinking.reset();
    setErrorMessage(std::nullopt);
    setRunning(true);
    setTurnStartedAt(m_options.now());

    auto turn = std::make_shared<Turn>();
    m_turn = turn;
    m_scope->spawn([this, turn, text, wake, driver = m_driver, bridge = m_bridge](std::stop_token scopeStop) {
        std::stop_callback link(scopeStop, [turn] { turn->stop.request_stop(); });
        // Only hands the event on: the engine never waits for the views.
        auto onEvent = [this, bridge](const AgentEvent& event) {
            bool post = false;
            {
                std::scoped_lock lock(bridge->mutex);
                bridge->events.push_back(event);
                post = !std::exchange(bridge->posted, true);
            }
            if (post)
                postQueued(this, [this] { eventsArrived(); });
        };
        try {
            auto token = turn->stop.get_token();
            turn->result = wake ? driver->sendWake(text, onEvent, token) : driver->send(text, onEvent, token);
            // Read here, where waiting costs the views nothing.
            turn->todos = driver->currentTodos();
            turn->jobs = driver->backgroundJobs();
        } catch (...) {
            turn->error = std::current_exception();
        }
        postQueued(this, [this, turn] { finishTurn(turn); });
    });
}

void SessionViewModel::eventsArrived()
{
    if (!m_options.batchPerFrame) {
        applyPendingEvents();
        return;
    }
    // Applied on the next frame, with all that comes before it.
    if (m_batchTicks->state() != QAbstractAnimation::Running)
        m_batchTicks->start();
}

void SessionViewModel::batchTick()
{
    bool pending = false;
    {
        std::scoped_lock lock(m_bridge->mutex);
        pending = !m_bridge->events.empty();
    }
    // A frame with nothing new ends the ticks until events come again.
    if (pending)
        applyPendingEvents();
    else
        m_batchTicks->stop();
}

void SessionViewModel::applyPendingEvents()
{
    std::vector<AgentEvent> events;
    {
        std::scoped_lock lock(m_bridge->mutex);
        events.swap(m_bridge->events);
        m_bridge->posted = false;
    }
    if (events.empty())
        return;
    m_inBatch = true;
    m_rows->beginBatch();
    for (const auto& event : events)
        handle(event);
    m_rows->endBatch();
    m_inBatch = false;
    if (std::exchange(m_itemsDirty, false))
        emit itemsChanged();
}

void SessionViewModel::finishTurn(const std::shared_ptr<Turn>& turn)
{
    // The end was posted after the last event: every event is handled first.
    applyPendingEvents();
    if (turn->result) {
        const auto& result = *turn->result;
        auto usage = m_usage + result.usage;
        if (usage != m_usage) {
            m_usage = usage;
            emit usageChanged();
        }
        if (result.creditsCharged != 0) {
            m_creditsCharged += result.creditsCharged;
            emit creditsChargedChanged();
        }
        setTodos(std::move(turn->todos));
        setBackgroundJobs(std::move(turn->jobs));
        if (runningBackgroundJobs() > 0 && !m_jobPolling && !m_isClosed) {
            m_jobPolling = true;
            m_jobTimer->start(m_options.backgroundPollInterval);
        }
        std::string announcement = "Resposta pronta";
        if (!items().empty())
            if (const auto* notice = std::get_if<TranscriptItem::Notice>(&items().back().value);
                notice && notice->kind == NoticeKind::error)
                announcement = notice->text;
        endTurn(turn, announcement);
        return;
    }

    bool cancelled = turn->stop.stop_requested();
    try {
        std::rethrow_exception(turn->error);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
    }
    closeAssistant();
    // A thought the failed call left growing is ended, so no row stays open.
    closeThinking();
    std::string announcement;
    if (cancelled) {
        appendNotice("Cancelado.", NoticeKind::info);
        announcement = "Cancelado.";
    } else {
        auto description = describeFailure(turn->error);
        setErrorMessage(description);
        announcement = "Erro: " + description;
        appendNotice(announcement, NoticeKind::error);
    }
    endTurn(turn, announcement);
}

void SessionViewModel::endTurn(const std::shared_ptr<Turn>& turn, std::string announcement)
{
    closeAssistant();
    closeRunningCalls();
    setRunning(false);
    if (m_turn == turn)
        m_turn.reset();
    raiseWorkspaceChanges();
    if (onAnnouncement)
        onAnnouncement(announcement);
    if (onTurnFinished)
        onTurnFinished();
    auto waiters = std::move(m_idleWaiters);
    m_idleWaiters.clear();
    for (auto& waiter : waiters)
        waiter();
    nextPrompt();
}

void SessionViewModel::nextPrompt()
{
    if (!m_queued.empty() && !m_pendingApproval) {
        auto next = m_queued.front();
        setQueued(std::vector<QueuedMessage>(m_queued.begin() + 1, m_queued.end()));
        submit(next.text);
        return;
    }
    terminalNoticesArrived();
}

void SessionViewModel::whenIdle(std::function<void()> done)
{
    if (!m_turn && !m_isRunning) {
        done();
        return;
    }
    m_idleWaiters.push_back(std::move(done));
}

void SessionViewModel::waitUntil(double timeout, std::function<bool()> condition, std::function<void()> done)
{
    // How long a waiter sleeps between two checks of its condition.
    constexpr auto checkInterval = std::chrono::milliseconds(5);
    auto deadline = deadlineAfter(timeout);
    if (condition() || std::chrono::steady_clock::now() >= deadline) {
        done();
        return;
    }
    // Owned by the model, so a waiter dies with it and never runs late.
    auto* timer = new QTimer(this);
    timer->setInterval(checkInterval);
    connect(timer, &QTimer::timeout, this,
        [timer, deadline, condition = std::move(condition), done = std::move(done)] {
            if (!condition() && std::chrono::steady_clock::now() < deadline)
                return;
            timer->stop();
            timer->deleteLater();
            done();
        });
    timer->start();
}

} // namespace zephra
