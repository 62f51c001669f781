/*
 * Holds one record per watched conversation, each with a title source, a state source and an alert
 * watch. check polls every record once: records whose state source returns none are dropped, and
 * new alerts become events. Code sessions also feed the activity rows: running or waiting rows
 * come from live state, and ready rows come from finished turns the user was not looking at. Ready
 * rows live in m_unseen, ordered by m_unseenOrder, until the conversation is focused, runs again
 * or is marked seen.
 */
#include "ZephraAppKit/Background/SessionActivity.h"

#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Support/ObservedValue.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace zephra {

SessionActivity::SessionActivity(QObject* parent)
    : QObject(parent)
{
}

void SessionActivity::watch(SessionViewModel* session, std::string id, std::filesystem::path project, TitleSource title)
{
    // The QPointer turns null once the view model is destroyed. The state source then returns
    // none, and the next check drops the record.
    QPointer<SessionViewModel> weak(session);
    watchCode(std::move(id), std::move(project), std::move(title), [weak]() -> std::optional<SessionAlertState> {
        if (!weak)
            return std::nullopt;
        return SessionAlertState::of(*weak);
    });
}

void SessionActivity::watchCode(std::string id, std::filesystem::path project, TitleSource title, StateSource state)
{
    addWatched({ConversationRef::code(std::move(id), std::move(project)), std::move(title), std::move(state), {}});
}

void SessionActivity::watchChat(std::string id, TitleSource title, StateSource state)
{
    addWatched({ConversationRef::chat(std::move(id)), std::move(title), std::move(state), {}});
}

// Watching again changes the sources but keeps the place and the alert memory,
// so the last alert is never repeated.
void SessionActivity::addWatched(Watched record)
{
    auto same = std::find_if(m_watched.begin(), m_watched.end(),
        [&](const Watched& watched) { return watched.conversation == record.conversation; });
    if (same == m_watched.end()) {
        m_watched.push_back(std::move(record));
        return;
    }
    record.watch = same->watch;
    *same = std::move(record);
}

void SessionActivity::forget(const std::string& id)
{
    // The order list is touched only when the map held the id, which keeps the two in step.
    if (m_unseen.erase(id) == 0)
        return;
    std::erase(m_unseenOrder, id);
}

void SessionActivity::check(const std::optional<std::string>& focused)
{
    // A focused conversation loses its ready row before any record is read.
    if (focused)
        forget(*focused);

    std::vector<ActivityEvent> events;
    std::vector<ActivityEntry> live;
    std::vector<Watched> kept;
    kept.reserve(m_watched.size());
    for (auto& record : m_watched) {
        auto state = record.state();
        // A gone conversation is not copied into kept, so it leaves the watch list; any ready row
        // it had stays in m_unseen.
        if (!state)
            continue;
        std::string title = record.title();
        bool isFocused = focused && *focused == record.conversation.id;
        // The watch sees the state on every check, and any alert it reports is queued with the
        // focus flag.
        auto alert = record.watch.observe(*state);
        if (alert)
            events.push_back({*alert, record.conversation, title, isFocused});

        if (record.conversation.kind == ConversationRef::Kind::code) {
            const auto& id = record.conversation.id;
            const auto& project = record.conversation.project;
            // Attention wins over running for the row's state, and a live session drops any ready
            // row it had.
            if (state->running || state->attention) {
                forget(id);
                live.push_back({id, title, project,
                    state->attention ? ActivityEntry::State::waiting : ActivityEntry::State::running});
            } else if (alert && alert->kind == SessionAlert::Case::finished && !isFocused) {
                // A first finish appends the id to the order; a later finish replaces the row but
                // keeps its place.
                if (!m_unseen.contains(id))
                    m_unseenOrder.push_back(id);
                m_unseen[id] = {id, title, project, ActivityEntry::State::ready};
            } else if (auto unseen = m_unseen.find(id); unseen != m_unseen.end()) {
                unseen->second.title = title;
            }
        }
        kept.push_back(std::move(record));
    }
    m_watched = std::move(kept);

    // Rows come out as live sessions in watch order, then ready rows in the order they first
    // finished. Chats never add rows.
    for (const auto& id : m_unseenOrder)
        live.push_back(m_unseen.at(id));
    setEntries(std::move(live));

    // Events go out after the entries are set, so a handler already sees the new rows.
    for (const auto& event : events) {
        if (onEvent)
            onEvent(event);
    }
}

void SessionActivity::markSeen(const std::string& id)
{
    forget(id);
    auto entries = m_entries;
    // Only the ready row goes; a running or waiting row for the same id stays.
    std::erase_if(entries, [&](const ActivityEntry& entry) {
        return entry.id == id && entry.state == ActivityEntry::State::ready;
    });
    setEntries(std::move(entries));
}

void SessionActivity::setEntries(std::vector<ActivityEntry> entries)
{
    if (assignChanged(m_entries, std::move(entries)))
        emit entriesChanged();
}

bool SessionActivity::showsDot() const
{
    // Waiting and ready rows show the dot, but running rows alone do not.
    return std::any_of(m_entries.begin(), m_entries.end(),
        [](const ActivityEntry& entry) { return entry.state != ActivityEntry::State::running; });
}

std::vector<SessionActivity::Group> SessionActivity::groups() const
{
    std::vector<Group> result;
    // Groups follow the order of ActivityEntry::allStates, and empty groups are left out.
    for (auto state : ActivityEntry::allStates) {
        Group group {state, {}};
        for (const auto& entry : m_entries) {
            if (entry.state == state)
                group.entries.push_back(entry);
        }
        if (!group.entries.empty())
            result.push_back(std::move(group));
    }
    return result;
}

namespace {

const char* keyOf(ActivityEntry::State state)
{
    switch (state) {
    case ActivityEntry::State::running:
        return "running";
    case ActivityEntry::State::waiting:
        return "waiting";
    case ActivityEntry::State::ready:
        return "ready";
    }
    return "";
}

} // namespace

QVariantList SessionActivity::groupList() const
{
    QVariantList result;
    for (const auto& group : groups()) {
        QVariantList rows;
        for (const auto& entry : group.entries) {
            rows.append(QVariantMap {
                {"id", QString::fromStdString(entry.id)},
                {"title", QString::fromStdString(entry.title)},
                {"project", QString::fromStdString(entry.project.string())},
                {"projectName", QString::fromStdString(entry.project.filename().string())},
                {"state", QString::fromLatin1(keyOf(entry.state))},
            });
        }
        result.append(QVariantMap {
            {"state", QString::fromLatin1(keyOf(group.state))},
            {"title", QString::fromUtf8(titleOf(group.state))},
            {"entries", rows},
        });
    }
    return result;
}

bool SessionActivity::watches(const std::string& id) const
{
    return std::any_of(m_watched.begin(), m_watched.end(), [&](const Watched& record) { return record.conversation.id == id; });
}

} // namespace zephra
