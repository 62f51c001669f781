/*
 * Turns problems into reports and moves them through the queue to the sender. report() filters by
 * the switch and the throttle, builds the report with makeReport, stores it and starts flush(), or
 * sends it directly when the queue cannot store it. flush() drains the queue in passes, with one
 * running at a time and later calls folded into another pass. Failures set m_pausedUntil, which
 * both flush() and the direct send respect for pauseSeconds.
 */
#include "VigilKit/VigilEngine.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"

#include <algorithm>
#include <set>

namespace zephra {

// Empty texts become absent, so makeReport falls back to the running app's values instead of
// sending an empty version.
VigilProblem VigilProblem::normalised() &&
{
    for (auto* text : { &appVersion, &appBuild, &osVersion }) {
        if (*text && (*text)->empty())
            text->reset();
    }
    return std::move(*this);
}

VigilEngine::VigilEngine(VigilConfig config, std::shared_ptr<ReportQueue> queue, std::shared_ptr<ReportSending> sender,
    std::shared_ptr<LogBuffer> logs, Clock now)
    : m_config(std::move(config))
    , m_queue(std::move(queue))
    , m_sender(std::move(sender))
    , m_logs(std::move(logs))
    , m_now(std::move(now))
{
}

// Problems with an id get no key, and report() keeps them even when the throttle refuses; other
// keys join kind, the first 100 graphemes of type and the first 300 of message.
std::optional<std::string> VigilEngine::throttleKey(const VigilProblem& problem)
{
    if (problem.id)
        return std::nullopt;
    std::string key = toText(problem.kind);
    key += '|';
    key += text::graphemePrefix(problem.type, 100);
    key += '|';
    key += text::graphemePrefix(problem.message, 300);
    return key;
}

VigilReport VigilEngine::makeReport(const VigilProblem& problem)
{
    std::string id = problem.id ? *problem.id : UUID::random().lowerText();
    Date occurredAt = problem.occurredAt ? *problem.occurredAt : m_now();
    // The configured commit fits only this version and build: a problem stating version 1.2 while
    // the app runs 1.3 is sent with "0000000".
    bool sameRun = (!problem.appVersion || *problem.appVersion == m_config.version)
        && (!problem.appBuild || *problem.appBuild == m_config.build);
    VigilReport::App app(problem.appVersion.value_or(m_config.version), problem.appBuild.value_or(m_config.build),
        sameRun ? m_config.commit : std::string("0000000"));
    std::optional<VigilReport::Device> device = m_config.device;
    // A problem's own OS replaces the configured one but keeps the configured model and locale;
    // with no configured device, only the OS is sent.
    if (problem.osVersion) {
        device = VigilReport::Device(*problem.osVersion, m_config.device ? m_config.device->model : std::nullopt,
            m_config.device ? m_config.device->locale : std::nullopt);
    }
    VigilReport::Context context(problem.route, problem.method,
        problem.status ? std::optional<std::int64_t>(*problem.status) : std::nullopt, problem.durationMs, problem.area);
    std::optional<VigilReport::Context> presentContext;
    if (!context.isEmpty())
        presentContext = context;
    // Problems from a previous run carry that run's log lines, not the lines logged since launch.
    std::vector<std::string> lines = problem.useLogs == VigilProblem::Logs::current ? m_logs->snapshot() : m_logs->previousRun();
    return VigilReport(id, m_config.origin, problem.kind, VigilReport::timestampStyle(occurredAt), std::move(app),
        m_config.install, std::move(device), VigilReport::ErrorInfo(problem.type, problem.message, problem.frames),
        std::move(presentContext), lines);
}

void VigilEngine::releaseSends()
{
    // The hold is dropped first; otherwise flush() would return at once on m_held.
    m_held.set(false);
    flush();
}

void VigilEngine::setEnabled(bool on)
{
    // Turning off also forgets strike counts and empties the queue, so nothing stored earlier is
    // uploaded later.
    m_on.set(on);
    if (on)
        return;
    {
        std::lock_guard guard(m_lock);
        m_serverStrikes.clear();
    }
    m_queue->clear();
}

void VigilEngine::report(const VigilProblem& problem)
{
    if (!m_on.value())
        return;
    auto key = throttleKey(problem);
    Date now = m_now();
    bool allowed;
    {
        std::lock_guard guard(m_lock);
        // The throttle is asked for every problem; its answer later decides whether storing is
        // followed by a flush.
        allowed = m_throttle.allow(key, now);
    }
    // An id-bearing problem passes even when refused; it is then stored but starts no flush.
    if (!problem.id && !allowed)
        return;
    VigilReport report = makeReport(problem);
    auto result = m_queue->enqueue(report);
    if (result.dropped > 0)
        log("vigil: fila cheia, " + std::to_string(result.dropped) + " relatório(s) descartado(s)");
    // The switch may have been turned off while the report was built and stored; clearing again
    // keeps that late report off disk.
    if (!m_on.value()) {
        m_queue->clear();
        return;
    }
    if (result.stored) {
        if (allowed)
            flush();
        return;
    }
    sendWithoutQueue(report);
}

void VigilEngine::sendWithoutQueue(const VigilReport& report)
{
    log("vigil: could not save report " + report.id + " to disk, sending it directly");
    {
        std::lock_guard guard(m_lock);
        // A pause left by an earlier failure means no network call, and the report is lost.
        if (pausedLocked(m_now())) {
            log("vigil: report " + report.id + " lost: it could not be saved and sending is paused");
            return;
        }
    }
    auto token = m_config.accessToken ? m_config.accessToken(m_stop.get_token()) : std::nullopt;
    // The token closure runs outside the lock and may block, so the switch is checked again after
    // it.
    if (!m_on.value())
        return;
    switch (m_sender->send(report, token, m_stop.get_token())) {
    case SendOutcome::delivered:
        break;
    case SendOutcome::dropped:
        log("vigil: report " + report.id + " refused by the server and dropped");
        break;
    case SendOutcome::retry:
    // A failed direct send pauses all sending for pauseSeconds, so queued flushes wait too.
    case SendOutcome::serverError: {
        std::lock_guard guard(m_lock);
        m_pausedUntil = m_now().adding(pauseSeconds);
    }
        log("vigil: report " + report.id + " lost: it could not be saved and the send failed");
        break;
    }
}

void VigilEngine::flush()
{
    if (!m_on.value() || m_held.value())
        return;
    {
        std::lock_guard guard(m_lock);
        // A running flush is asked for one more pass, which picks up reports stored after its
        // snapshot.
        if (m_flushing) {
            m_flushRequested = true;
            return;
        }
        if (pausedLocked(m_now()))
            return;
        m_flushing = true;
        m_flushRequested = false;
    }
    // Used on exits that no longer hold m_lock; exits inside a locked block clear m_flushing
    // directly, since std::mutex is not recursive.
    auto stopFlushing = [this] {
        std::lock_guard guard(m_lock);
        m_flushing = false;
    };
    // The outer optional marks whether the closure has run; the inner one is its answer, which may
    // be no token.
    std::optional<std::optional<std::string>> token; // fetched at most once per call
    while (true) {
        auto pending = m_queue->pending();
        if (!pending.empty()) {
            if (!token)
                token = m_config.accessToken ? m_config.accessToken(m_stop.get_token()) : std::nullopt;
            {
                // Strike counts are kept only for reports still pending, so counts for reports no
                // longer queued do not pile up.
                std::set<std::string> ids;
                for (const auto& report : pending)
                    ids.insert(report.id);
                std::lock_guard guard(m_lock);
                std::erase_if(m_serverStrikes, [&](const auto& entry) { return !ids.contains(entry.first); });
            }
            std::vector<std::string> failed;
            bool delivered = false;
            for (const auto& report : pending) {
                {
                    std::lock_guard guard(m_lock);
                    // Checked before each send, so disabling, a pause or shutdown ends the pass
                    // between uploads.
                    if (!m_on.value() || pausedLocked(m_now()) || m_stop.stop_requested()) {
                        m_flushing = false;
                        return;
                    }
                }
                switch (m_sender->send(report, *token, m_stop.get_token())) {
                case SendOutcome::delivered: {
                    {
                        std::lock_guard guard(m_lock);
                        m_serverStrikes.erase(report.id);
                    }
                    m_queue->remove(report.id);
                    delivered = true;
                    break;
                }
                case SendOutcome::dropped: {
                    log("vigil: report " + report.id + " refused by the server and dropped");
                    {
                        std::lock_guard guard(m_lock);
                        m_serverStrikes.erase(report.id);
                    }
                    m_queue->remove(report.id);
                    break;
                }
                // A retry ends the pass at once and leaves the remaining reports pending until the
                // pause ends.
                case SendOutcome::retry: {
                    {
                        std::lock_guard guard(m_lock);
                        m_pausedUntil = m_now().adding(pauseSeconds);
                    }
                    log("vigil: send of report " + report.id + " failed, trying again in 60 s");
                    stopFlushing();
                    return;
                }
                case SendOutcome::serverError:
                    failed.push_back(report.id);
                    break;
                }
            }
            if (!failed.empty()) {
                // Strikes count only when another report got through in the same pass, so an
                // outage failing every report drops none; with strikeLimit 3, a report failing in
                // three such passes is removed.
                if (delivered) {
                    for (const auto& id : failed) {
                        int strikes;
                        {
                            std::lock_guard guard(m_lock);
                            strikes = ++m_serverStrikes[id];
                            if (strikes >= strikeLimit)
                                m_serverStrikes.erase(id);
                        }
                        if (strikes >= strikeLimit) {
                            log("vigil: report " + id + " failed on the server " + std::to_string(strikes)
                                + " times while others got through; dropped");
                            m_queue->remove(id);
                        }
                    }
                }
                {
                    // Any server error pauses sending, even when some reports were delivered.
                    std::lock_guard guard(m_lock);
                    m_pausedUntil = m_now().adding(pauseSeconds);
                }
                log("vigil: the server failed " + std::to_string(failed.size()) + " report(s), trying again in 60 s");
                stopFlushing();
                return;
            }
        }
        std::lock_guard guard(m_lock);
        // A request made during the pass leads to another pass; otherwise m_flushing is cleared
        // under the lock that requests take, so no request is missed.
        if (m_flushRequested && m_on.value()) {
            m_flushRequested = false;
            continue;
        }
        m_flushing = false;
        return;
    }
}

} // namespace zephra
