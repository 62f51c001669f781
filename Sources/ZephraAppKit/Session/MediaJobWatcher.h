#pragma once

#include "ZephraAppKit/Inspector/InspectorClock.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// Follows the jobs of the session's media cards: for each watched card it
// asks the server's job-wait tool about the card's pending jobs, applies the
// report to the card, pauses, and asks again, until no job is pending, the
// card is gone, the watch limit has passed (the card is then stalled) or the
// watcher is cancelled. One watcher per card id. The session's model owns it
// and lends it the engine call and its cards; everything but the engine call
// runs on the GUI thread.
class MediaJobWatcher : public QObject {
    Q_OBJECT

public:
    // Runs the named job-wait tool with the input; none when the engine has
    // no such tool or the call failed. Blocking; called on the watcher's own
    // threads.
    using JobChecker
        = std::function<std::optional<ToolOutput>(const std::string& tool, const JSONValue& input, std::stop_token)>;
    // The card of the first media row with that id.
    using CardLookup = std::function<std::optional<MediaCardItem>(const std::string& cardID)>;
    // Changes that card in place.
    using CardUpdate = std::function<void(const std::string& cardID, const std::function<void(MediaCardItem&)>& change)>;

    struct Clock {
        std::function<std::chrono::steady_clock::time_point()> now;
        // The pause between two checks of a card: its first tick.
        InspectorClock pause;
    };
    static Clock systemClock();

    static constexpr std::chrono::milliseconds pollInterval { 4000 };
    static constexpr std::chrono::seconds pollLimit { 900 };

    MediaJobWatcher(JobChecker checker, CardLookup lookup, CardUpdate update, Clock clock = systemClock(),
        QObject* parent = nullptr);
    ~MediaJobWatcher() override;

    // Starts watching the card; nothing when closed, when the card is
    // already watched or when its tool has no job-wait tool.
    void watch(const MediaCardItem& card);
    // Cancels every watcher for good; an answer already on its way is still
    // applied.
    void close();

    bool isClosed() const { return m_isClosed; }
    bool isWatching(const std::string& cardID) const { return m_watchers.count(cardID) > 0; }
    std::vector<std::string> watchedCards() const;

signals:
    // A watcher ended, for whatever reason.
    void watcherEnded(const QString& cardID);

private:
    struct Watcher;

    void pass(const std::shared_ptr<Watcher>& watcher);
    void answered(const std::shared_ptr<Watcher>& watcher, std::optional<ToolOutput> answer);
    void end(const std::shared_ptr<Watcher>& watcher);

    JobChecker m_checker;
    CardLookup m_lookup;
    CardUpdate m_update;
    Clock m_clock;
    bool m_isClosed = false;
    std::map<std::string, std::shared_ptr<Watcher>, std::less<>> m_watchers;

    TaskScope m_scope; // last: its end stops and joins the engine calls first
};

} // namespace zephra
