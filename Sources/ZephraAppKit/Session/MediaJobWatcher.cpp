/*
 * Each watched card has a shared `Watcher`. `watch` queues a first `pass`, which reads the card's
 * pending jobs and runs the checker on a `TaskScope` thread; `answered` applies the report on the
 * GUI thread and arms a pause whose tick queues the next `pass`. Watchers are kept by card id in
 * `m_watchers`; `QPointer` guards every queued call against the object's destruction, and a weak
 * pointer keeps the ticker from holding its own watcher.
 */
#include "ZephraAppKit/Session/MediaJobWatcher.h"

#include "ZephraTranscriptCore/MediaJobs.h"

#include <QMetaObject>
#include <QPointer>

namespace zephra {

// `deadline` is fixed when the watch starts; `pause` holds the ticker between two passes;
// `cancelled` is set by `close`.
struct MediaJobWatcher::Watcher {
    std::string cardID;
    std::string tool;
    std::chrono::steady_clock::time_point deadline;
    bool cancelled = false;
    std::unique_ptr<InspectorTicker> pause;
};

MediaJobWatcher::Clock MediaJobWatcher::systemClock()
{
    return { [] { return std::chrono::steady_clock::now(); }, systemInspectorClock() };
}

MediaJobWatcher::MediaJobWatcher(JobChecker checker, CardLookup lookup, CardUpdate update, Clock clock,
    QObject* parent)
    : QObject(parent)
    , m_checker(std::move(checker))
    , m_lookup(std::move(lookup))
    , m_update(std::move(update))
    , m_clock(std::move(clock))
{
}

MediaJobWatcher::~MediaJobWatcher()
{
    for (auto& [id, watcher] : m_watchers)
        watcher->pause.reset();
}

std::vector<std::string> MediaJobWatcher::watchedCards() const
{
    std::vector<std::string> ids;
    for (const auto& [id, watcher] : m_watchers)
        ids.push_back(id);
    return ids;
}

void MediaJobWatcher::watch(const MediaCardItem& card)
{
    // A duplicate id or a card whose tool has no job-wait tool is ignored.
    if (m_isClosed || m_watchers.count(card.id))
        return;
    auto tool = MediaJobs::waitTool(card.tool);
    if (!tool)
        return;
    auto watcher = std::make_shared<Watcher>();
    watcher->cardID = card.id;
    watcher->tool = std::move(*tool);
    // A watch begun at time t is stalled by any answer that comes at t plus 900 seconds or later.
    watcher->deadline = m_clock.now() + pollLimit;
    m_watchers.emplace(card.id, watcher);
    QPointer<MediaJobWatcher> self(this);
    // The first pass is queued, not run inline, so `watch` returns before any lookup or update
    // runs.
    QMetaObject::invokeMethod(
        this,
        [self, watcher] {
            if (self)
                self->pass(watcher);
        },
        Qt::QueuedConnection);
}

void MediaJobWatcher::close()
{
    m_isClosed = true;
    // The map is moved out, and the moved-from one cleared, so later `end` calls find nothing to
    // erase.
    auto watchers = std::move(m_watchers);
    m_watchers.clear();
    for (auto& [id, watcher] : watchers) {
        watcher->cancelled = true;
        // An interrupted pause ends the watcher at once.
        if (watcher->pause) {
            watcher->pause.reset();
            emit watcherEnded(QString::fromStdString(id));
        }
    }
}

void MediaJobWatcher::end(const std::shared_ptr<Watcher>& watcher)
{
    auto found = m_watchers.find(watcher->cardID);
    // The entry is erased only when it is this very watcher, so a newer watcher for the same id
    // stays.
    if (found != m_watchers.end() && found->second == watcher)
        m_watchers.erase(found);
    emit watcherEnded(QString::fromStdString(watcher->cardID));
}

void MediaJobWatcher::pass(const std::shared_ptr<Watcher>& watcher)
{
    // Drops the ticker that led here, if any.
    watcher->pause.reset();
    if (watcher->cancelled) {
        end(watcher);
        return;
    }
    auto card = m_lookup(watcher->cardID);
    if (!card) {
        end(watcher);
        return;
    }
    std::vector<MediaJob> pending;
    for (const auto& job : card->jobs) {
        if (job.status == MediaJob::Status::pending)
            pending.push_back(job);
    }
    if (pending.empty()) {
        end(watcher);
        return;
    }
    QPointer<MediaJobWatcher> self(this);
    // The checker is copied and the input is built here, so the thread touches no member.
    m_scope.spawn([self, watcher, checker = m_checker, input = MediaJobs::waitInput(pending)](
                      std::stop_token token) {
        // Without a checker the answer is none, and `answered` marks the card stalled.
        auto answer = checker ? checker(watcher->tool, input, token) : std::nullopt;
        if (token.stop_requested())
            return;
        // The watcher's end joins this body before the object goes.
        QMetaObject::invokeMethod(
            self.data(),
            [self, watcher, answer = std::move(answer)]() mutable {
                if (self)
                    self->answered(watcher, std::move(answer));
            },
            Qt::QueuedConnection);
    });
}

void MediaJobWatcher::answered(const std::shared_ptr<Watcher>& watcher, std::optional<ToolOutput> answer)
{
    // A report that comes after the limit is dropped, not applied.
    if (!answer || m_clock.now() >= watcher->deadline) {
        m_update(watcher->cardID, [](MediaCardItem& card) { card.stalled = true; });
        end(watcher);
        return;
    }
    // An error report leaves the jobs as they are, but polling goes on until the deadline.
    if (!answer->isError) {
        m_update(watcher->cardID,
            [&](MediaCardItem& card) { card.jobs = MediaJobs::update(card.jobs, answer->text); });
    }
    auto card = m_lookup(watcher->cardID);
    // The card is read again after the update to see whether any job is still pending.
    if (!card || !card->isPending() || watcher->cancelled) {
        end(watcher);
        return;
    }
    QPointer<MediaJobWatcher> self(this);
    std::weak_ptr<Watcher> weak = watcher; // the ticker belongs to the watcher
    watcher->pause = m_clock.pause(pollInterval, [self, weak] {
        if (!self)
            return;
        // Not from inside the tick: the pass drops the ticker that ticks.
        QMetaObject::invokeMethod(
            self.data(),
            [self, weak] {
                auto watcher = weak.lock();
                if (self && watcher && watcher->pause)
                    self->pass(watcher);
            },
            Qt::QueuedConnection);
    });
}

} // namespace zephra
