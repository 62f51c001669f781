/*
 * Declares one chat kept live for the interface: getters expose its state, and the states the
 * interface watches each have a change signal declared below. The public calls load lanes, send or
 * stop a turn, seed or retitle the chat, and retry or flush lane writes. The class is a QObject
 * that also derives from enable_shared_from_this, so an instance must already be owned by a
 * std::shared_ptr before shared_from_this is called on it. The store, lane cursors, lane writer,
 * held ids and retry time tie the in-memory chat to disk and to the lane, and the TaskScope
 * declared last ends the background work before anything else is destroyed.
 */
#pragma once

#include "ZephraChat/ChatDraft.h"
#include "ZephraChat/ChatTurnRunner.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraSync/ChatEntry.h"
#include "ZephraSync/ChatLaneWriter.h"
#include "ZephraSync/ChatLibrary.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// A forward declaration is enough here because the class only holds the store through a
// shared_ptr.
class ChatStore;

// One chat as a live conversation: its entries, the running turn, and its
// place on disk and in this device's lane. Main thread only; the model turn
// and lane calls run on the conversation's own threads and report back here.
class ChatConversation final : public QObject, public std::enable_shared_from_this<ChatConversation> {
    Q_OBJECT
public:
    ChatConversation(std::shared_ptr<ChatStore> store, std::string id, std::optional<ChatSummary> summary);
    // Marked override because QObject's destructor is virtual, so deleting through a QObject
    // pointer still runs this one.
    ~ChatConversation() override;

    const std::string& id() const { return m_id; }
    const std::vector<ChatEntry>& entries() const { return m_entries; }
    const std::string& title() const { return m_title; }
    const std::optional<ChatTurnUpdate>& live() const { return m_live; }
    bool isResponding() const { return m_isResponding; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    bool isIntact() const { return m_isIntact; }
    const std::optional<ChatDraft>& returnedDraft() const { return m_returnedDraft; }
    const std::string& model() const { return m_model; }
    std::optional<ReasoningEffort> effort() const { return m_effort; }
    void setModel(std::string model);
    void setEffort(std::optional<ReasoningEffort> effort);
    const std::optional<ChatSummary>& summary() const { return m_summary; }
    const std::vector<ChatEntry>& pendingWrites() const { return m_pendingWrites; }
    std::optional<Date> retryWritesAt() const { return m_retryWritesAt; }
    double retryDelay() const { return m_retryDelay; }
    bool isWriting() const { return m_writing; }
    // Only m_now changes; dates already stored, such as m_updatedAt or m_retryWritesAt, keep the
    // values they were given.
    void setClock(Clock now) { m_now = std::move(now); }
    const std::shared_ptr<ChatLaneWriter>& laneWriter() const { return m_writer; }

    // One pass of lane reading; `done` runs on the main thread at its end.
    void load(std::int64_t wait, std::function<void()> done = {});
    void send(const std::string& text, std::vector<ChatAttachmentFile> attachments, std::function<void()> done = {});
    void stop();
    void takeReturnedDraft();
    void seed(const std::vector<ChatEntry>& entries, const std::string& title, const std::string& model);
    void retitle(const std::string& title);
    void retryWritesIfDue();
    // `done` runs once no lane write runs any more.
    void flushSync(std::function<void()> done);

    static std::string title(std::string_view text);
    static std::string system(Date now);
    // A string_view of a literal points to static storage, so it never dangles however long a
    // caller keeps it.
    static constexpr std::string_view notIntactText = "Parte da conversa não chegou ou não confere com a assinatura do aparelho.";

signals:
    void entriesChanged();
    void titleChanged();
    void liveChanged();
    void isRespondingChanged();
    void errorMessageChanged();
    void isIntactChanged();
    void returnedDraftChanged();
    void modelChanged();
    void effortChanged();

private:
    struct Fetched;
    struct Outcome;

    void setEntries(std::vector<ChatEntry> entries);
    void setTitle(std::string title);
    void setLive(std::optional<ChatTurnUpdate> live);
    void setResponding(bool responding);
    void setErrorMessage(std::optional<std::string> message);
    void setIntact(bool intact);
    void setReturnedDraft(std::optional<ChatDraft> draft);

    void applyFetch(Fetched fetched, std::function<void()> done);
    bool merge(const std::vector<ChatEntry>& remote);
    void write(const ChatEntry& entry);
    void persist();
    void startWriting();
    void writePass();
    void endWriting();
    void setRetry(std::optional<Date> at, double delay);
    void finishTurn(Outcome outcome);
    void appendError(std::exception_ptr error, const std::string& model);
    std::string newID() const;

    // Const, so the chat's id cannot change once the object is constructed.
    const std::string m_id;
    std::vector<ChatEntry> m_entries;
    std::string m_title;
    std::optional<ChatTurnUpdate> m_live;
    bool m_isResponding = false;
    std::optional<std::string> m_errorMessage;
    bool m_isIntact = true;
    std::optional<ChatDraft> m_returnedDraft;
    std::string m_model;
    std::optional<ReasoningEffort> m_effort;

    std::shared_ptr<ChatStore> m_store;
    std::optional<ChatSummary> m_summary;
    // A std::map holds at most one cursor per key and iterates in key order.
    std::map<std::string, ChatLaneCursor> m_cursors;
    std::shared_ptr<ChatLaneWriter> m_writer;
    std::vector<ChatEntry> m_pendingWrites;
    std::set<std::string> m_kept;
    // Written entries not yet sent to the lane because their turn still runs:
    // a withdrawn message must never reach the other devices.
    std::set<std::string> m_held;
    Date m_updatedAt;
    bool m_writing = false;
    std::vector<std::function<void()>> m_flushWaiters;
    std::optional<Date> m_retryWritesAt;
    double m_retryDelay = 0;
    Clock m_now = defaultClock();
    std::int64_t m_fetches = 0;
    // Empty while no stop source is held; a std::stop_source signals every std::stop_token taken
    // from it, including tokens already handed to other threads.
    std::optional<std::stop_source> m_turn;
    bool m_loadFailureReported = false;
    // Held through a shared_ptr, so any thread that keeps a copy also keeps the mutex alive if the
    // conversation is destroyed first.
    std::shared_ptr<std::mutex> m_liveLock = std::make_shared<std::mutex>();

    // Last: joins the conversation's threads before anything above goes.
    TaskScope m_tasks;
};

} // namespace zephra
