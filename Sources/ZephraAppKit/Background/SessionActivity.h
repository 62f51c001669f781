#pragma once

#include "ZephraAppKit/Background/ActivityEntry.h"
#include "ZephraAppKit/Background/SessionAlertWatch.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class SessionViewModel;

// Follows every started code session and opened chat: polled by the app's
// activity loop, it turns new approvals, questions and finished turns into
// events, and keeps the list the tray panel shows. GUI thread only.
class SessionActivity final : public QObject {
    Q_OBJECT
    // Both change only with `entries`.
    Q_PROPERTY(bool showsDot READ showsDot NOTIFY entriesChanged)
    Q_PROPERTY(QVariantList groups READ groupList NOTIFY entriesChanged)
public:
    using TitleSource = std::function<std::string()>;
    // None once the conversation is gone.
    using StateSource = std::function<std::optional<SessionAlertState>()>;

    struct Group {
        ActivityEntry::State state;
        std::vector<ActivityEntry> entries;
        bool operator==(const Group&) const = default;
    };

    explicit SessionActivity(QObject* parent = nullptr);

    // Receives every event at the end of a check.
    std::function<void(const ActivityEvent&)> onEvent;

    // A code session, held weakly: it drops out at the first check after the view model is gone.
    void watch(SessionViewModel* session, std::string id, std::filesystem::path project, TitleSource title);
    // A code session with its own state source (the mirror's sessions, tests).
    void watchCode(std::string id, std::filesystem::path project, TitleSource title, StateSource state);
    void watchChat(std::string id, TitleSource title, StateSource state);

    // One polling step; `focused` is the id of the conversation on screen.
    void check(const std::optional<std::string>& focused);
    // The user has seen that conversation: its ready row goes at once.
    void markSeen(const std::string& id);

    const std::vector<ActivityEntry>& entries() const { return m_entries; }
    // Whether that conversation is under watch (until its check finds it gone).
    bool watches(const std::string& id) const;
    bool showsDot() const;
    std::vector<Group> groups() const;
    // For the panel: [{state, title, entries: [{id, title, project, projectName, state}]}].
    QVariantList groupList() const;

signals:
    void entriesChanged();

private:
    struct Watched {
        ConversationRef conversation;
        TitleSource title;
        StateSource state;
        SessionAlertWatch watch;
    };

    void addWatched(Watched record);
    void forget(const std::string& id);
    void setEntries(std::vector<ActivityEntry> entries);

    std::vector<ActivityEntry> m_entries;
    std::vector<Watched> m_watched;
    std::map<std::string, ActivityEntry> m_unseen;
    std::vector<std::string> m_unseenOrder;
};

} // namespace zephra
