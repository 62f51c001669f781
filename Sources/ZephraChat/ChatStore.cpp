/*
 * Holds the chat list the sidebar shows and brokers every change to it between a local store, the
 * synced chat lanes and live ChatConversation objects. Slow work (reading the chat library,
 * renaming or deleting lanes) runs in m_tasks on another thread and hops back through postQueued
 * before touching members or emitting signals. refresh reads the synced list, reconciles it with
 * the local rows in merged, then pushPending retries owed lane deletes and unfinished writes.
 * Conversations are tracked by weak pointer, so at most one live conversation exists per chat id
 * while someone holds it.
 */
#include "ZephraChat/ChatStore.h"

#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatErrorText.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraSync/ChatLaneWriter.h"

#include <algorithm>
#include <set>

namespace zephra {

namespace {

// Local rows carry no lanes, so a summary built from a row starts with an empty lane list.
ChatSummary summaryOf(const ChatLocalStore::Row& row)
{
    return { row.id, row.title, row.updatedAt, {} };
}

} // namespace

// The constructor is private so every store is owned by a shared_ptr; open, newConversation and
// pushPending call shared_from_this, which needs that ownership.
std::shared_ptr<ChatStore> ChatStore::make(std::optional<ChatSync> sync, ProviderFunction provider,
    std::optional<WebSearchFunction> search, std::string defaultModel, std::shared_ptr<ChatLocalStore> local)
{
    return std::shared_ptr<ChatStore>(new ChatStore(std::move(sync), std::move(provider), std::move(search),
        std::move(defaultModel), std::move(local)));
}

ChatStore::ChatStore(std::optional<ChatSync> sync, ProviderFunction provider, std::optional<WebSearchFunction> search,
    std::string defaultModel, std::shared_ptr<ChatLocalStore> local)
    : m_defaultModel(std::move(defaultModel))
    , m_sync(std::move(sync))
    , m_local(std::move(local))
    , m_provider(std::move(provider))
    , m_search(std::move(search))
{
    // Seeds the list from local rows, in row order, so the sidebar has content before the first
    // refresh.
    if (m_local) {
        for (const auto& row : m_local->rows())
            m_chats.push_back(summaryOf(row));
    }
}

ChatStore::~ChatStore()
{
    // Asks spawned tasks to stop before members are torn down; m_tasks is declared last, so it is
    // also destroyed first.
    m_tasks.requestStop();
}

std::string ChatStore::describe(std::exception_ptr error)
{
    return describeError(std::move(error));
}

void ChatStore::setChats(std::vector<ChatSummary> chats)
{
    // Equal lists emit nothing, so callers may set freely without spurious chatsChanged signals.
    if (chats == m_chats)
        return;
    m_chats = std::move(chats);
    emit chatsChanged();
}

void ChatStore::setErrorMessage(std::optional<std::string> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void ChatStore::setDefaultModel(std::string model)
{
    if (model == m_defaultModel)
        return;
    m_defaultModel = std::move(model);
    emit defaultModelChanged();
}

std::optional<std::string> ChatStore::deviceID() const
{
    // nullopt both without sync and when the account has no device yet; refresh, rename and remove
    // treat that as "local only".
    return m_sync ? m_sync->account->deviceID() : std::nullopt;
}

std::shared_ptr<ChatConversation> ChatStore::track(std::shared_ptr<ChatConversation> conversation)
{
    // Prunes conversations nobody holds any more before adding, so the map does not grow with
    // every chat ever opened.
    std::erase_if(m_opened, [](const auto& item) { return item.second.expired(); });
    m_opened[conversation->id()] = conversation;
    return conversation;
}

std::shared_ptr<ChatConversation> ChatStore::conversation(const std::string& id) const
{
    auto found = m_opened.find(id);
    // nullptr when the chat was never opened or its conversation has since been released.
    return found == m_opened.end() ? nullptr : found->second.lock();
}

std::shared_ptr<ChatConversation> ChatStore::open(ChatSummary summary)
{
    // Reusing a live conversation keeps one object per chat, so two views of the same chat share
    // state and writes.
    if (auto live = conversation(summary.id))
        return live;
    return track(std::make_shared<ChatConversation>(shared_from_this(), summary.id, summary));
}

std::shared_ptr<ChatConversation> ChatStore::newConversation()
{
    return track(std::make_shared<ChatConversation>(shared_from_this(), UUID::random().lowerText(), std::nullopt));
}

// Moves the written chat to the top with the current time, keeping its lanes from the
// conversation's summary when it has one. The copy is edited so setChats can compare against the
// old list.
void ChatStore::didWrite(const ChatConversation& conversation)
{
    ChatSummary summary { conversation.id(), conversation.title(), Date::now(),
        conversation.summary() ? conversation.summary()->lanes : std::vector<ChatLane> {} };
    auto chats = m_chats;
    std::erase_if(chats, [&](const ChatSummary& s) { return s.id == summary.id; });
    chats.insert(chats.begin(), std::move(summary));
    setChats(std::move(chats));
}

void ChatStore::didWithdraw(const std::string& id)
{
    auto chats = m_chats;
    std::erase_if(chats, [&](const ChatSummary& s) { return s.id == id; });
    setChats(std::move(chats));
    // Drops the local row too, since a chat withdrawn before it was kept should leave no trace.
    if (m_local)
        m_local->remove(id);
}

// MARK: refresh

void ChatStore::refresh(std::function<void()> done)
{
    // A missing callback becomes a no-op, so every path below may call done unconditionally.
    if (!done)
        done = [] {};
    if (!m_sync || !deviceID())
        return done();
    // The chats written out completely here, with the time of that state: only
    // those may be removed when the synced list lacks them, and only while
    // nothing changed them during the read.
    std::map<std::string, Date> written;
    // Only rows with no pending writes are recorded: a chat with unsent writes is not on the
    // server yet, so its absence there must not delete it.
    if (m_local) {
        for (const auto& row : m_local->rows()) {
            if (row.pending == 0)
                written[row.id] = row.updatedAt;
        }
    }
    // The sync handle is copied into the task, so the worker reaches the account, API and marks
    // without reading members off the main thread.
    m_tasks.spawn([this, sync = *m_sync, written, done = std::move(done)](std::stop_token stop) mutable {
        std::vector<ChatSummary> list;
        std::exception_ptr error;
        try {
            list = ChatLibrary(sync.account, sync.api, sync.marks).chats(stop);
        } catch (...) {
            error = std::current_exception();
        }
        postQueued(this, [this, list = std::move(list), error, written, done = std::move(done)]() mutable {
            // On failure the current list stays as it is and only the error message changes.
            if (error) {
                setErrorMessage(describe(error));
                return done();
            }
            setChats(merged(list, written));
            setErrorMessage(std::nullopt);
            // Owed work is pushed after every successful refresh; done runs only once that push
            // has finished.
            pushPending(std::move(done));
        });
    });
}

// Reconciles the synced list with local rows. For example, if written holds a at time 10 and the
// server no longer lists a, the local row is removed only if it still has no pending writes and
// still reads time 10. If a was edited during the read (time 12), it survives and stays listed.
std::vector<ChatSummary> ChatStore::merged(const std::vector<ChatSummary>& syncedList, const std::map<std::string, Date>& written)
{
    std::vector<ChatSummary> synced;
    for (const auto& summary : syncedList) {
        // A chat deleted here stays deleted whatever an older view still lists.
        if (!m_local || !m_local->isDeleted(summary.id))
            synced.push_back(summary);
    }
    if (!m_local)
        return synced;
    std::set<std::string> ids;
    for (const auto& summary : synced)
        ids.insert(summary.id);
    for (const auto& item : written) {
        // Named copies: a lambda cannot capture a structured binding under clang 14.
        const std::string& id = item.first;
        const Date at = item.second;
        if (ids.contains(id))
            continue;
        const auto& rows = m_local->rows();
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
        if (row != rows.end() && row->pending == 0 && row->updatedAt == at)
            m_local->remove(id);
    }
    // Records every synced summary locally, so a later run without network still lists them.
    for (const auto& summary : synced)
        m_local->note(summary);
    std::vector<ChatSummary> result;
    // Local-only rows come first, taking the shown summary when there is one so lanes already
    // known are not lost; the stable sort then orders everything newest first.
    for (const auto& row : m_local->rows()) {
        if (ids.contains(row.id))
            continue;
        auto shown = std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatSummary& s) { return s.id == row.id; });
        result.push_back(shown != m_chats.end() ? *shown : summaryOf(row));
    }
    result.insert(result.end(), synced.begin(), synced.end());
    std::stable_sort(result.begin(), result.end(),
        [](const ChatSummary& a, const ChatSummary& b) { return a.updatedAt > b.updatedAt; });
    return result;
}

// Every chat that owes lane writes starts them at once and the push waits for
// all: one chat whose writes fail or take long does not hold back the others.
void ChatStore::pushPending(std::function<void()> done)
{
    if (!m_local)
        return done();
    // Deletes that could not reach the lanes earlier are retried through remove with no callback.
    for (const auto& id : m_local->owedLaneDeletes()) {
        ChatSummary summary { id, "", Date(), {} };
        remove(summary, {});
    }
    std::vector<std::shared_ptr<ChatConversation>> writing;
    // Each row with pending writes gets a live conversation (reused or newly tracked) that retries
    // its writes if due; the store waits on every one of them.
    for (const auto& row : m_local->rows()) {
        if (row.pending <= 0)
            continue;
        auto shown = std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatSummary& s) { return s.id == row.id; });
        const ChatSummary summary = shown != m_chats.end() ? *shown : summaryOf(row);
        auto live = conversation(row.id);
        if (!live)
            live = track(std::make_shared<ChatConversation>(shared_from_this(), row.id, summary));
        live->retryWritesIfDue();
        writing.push_back(live);
    }
    // One extra count belongs to the call after the loop, so done fires exactly once even with no
    // writers, and not before every flush has started. With two writers, left starts at 3: two
    // flush callbacks and the final call bring it to 0.
    auto left = std::make_shared<std::size_t>(writing.size() + 1);
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    auto one = [left, finished] {
        if (--*left == 0)
            (*finished)();
    };
    for (const auto& live : writing)
        live->flushSync([one, live] { one(); });
    one();
}

// MARK: rename, fork, delete

void ChatStore::rename(ChatSummary summary, const std::string& title, std::function<void()> done)
{
    if (!done)
        done = [] {};
    const std::string trimmed(text::trimmingWhitespaceAndNewlines(title));
    // A blank title is ignored with no error, leaving the chat's name unchanged.
    if (trimmed.empty())
        return done();
    auto chats = m_chats;
    auto found = std::find_if(chats.begin(), chats.end(), [&](const ChatSummary& s) { return s.id == summary.id; });
    // Renames the chat in the list, in any live conversation and in the local store before any
    // remote call, so the new title shows at once even offline.
    if (found != chats.end()) {
        found->title = trimmed;
        setChats(std::move(chats));
    }
    if (auto live = conversation(summary.id))
        live->retitle(trimmed);
    if (m_local)
        m_local->rename(summary.id, trimmed);
    if (!m_sync || !deviceID())
        return done();
    m_tasks.spawn([this, sync = *m_sync, id = summary.id, trimmed, done = std::move(done)](std::stop_token stop) mutable {
        std::exception_ptr error;
        try {
            ChatLaneWriter(sync.account, sync.api, id, sync.marks).rename(trimmed, stop);
        } catch (...) {
            error = std::current_exception();
        }
        postQueued(this, [this, error, done = std::move(done)] {
            // A success clears any earlier error message, not only one from this rename.
            setErrorMessage(error ? std::optional<std::string>(describe(error)) : std::nullopt);
            done();
        });
    });
}

void ChatStore::fork(ChatSummary summary, std::function<void(std::shared_ptr<ChatConversation>)> done)
{
    auto source = conversation(summary.id);
    if (!source)
        source = track(std::make_shared<ChatConversation>(shared_from_this(), summary.id, summary));
    // Loads the source first, since the summary alone holds no messages.
    source->load(0, [this, source, summary, done = std::move(done)] {
        // A partly loaded or failed source is not copied; the caller gets nullptr and the error
        // message explains why.
        if (!source->isIntact() || source->errorMessage()) {
            setErrorMessage(source->errorMessage().value_or(std::string(ChatConversation::notIntactText)));
            return done(nullptr);
        }
        auto copy = newConversation();
        std::vector<ChatEntry> entries;
        for (const auto& entry : source->entries()) {
            // Entries flagged as errors are left out of the copy, so the fork starts with only
            // real exchanges.
            if (!entry.isError.value_or(false))
                entries.push_back(entry);
        }
        // An untitled source falls back to a default title before the fork suffix is added.
        copy->seed(entries, (summary.title.empty() ? std::string("Conversa") : summary.title) + " (bifurcada)", source->model());
        done(copy);
    });
}

void ChatStore::remove(ChatSummary summary, std::function<void(bool)> done)
{
    if (!done)
        done = [](bool) {};
    // The chat leaves the list at once, before any lane work, so the sidebar does not wait on the
    // network.
    auto chats = m_chats;
    std::erase_if(chats, [&](const ChatSummary& s) { return s.id == summary.id; });
    setChats(std::move(chats));
    if (m_local) {
        m_local->remove(summary.id);
        // Set before any lane call, so no lane write that starts later brings it back.
        m_local->markDeleted(summary.id, m_sync.has_value());
    }
    // With no sync there are no lanes, so the local delete is the whole job.
    if (!m_sync)
        return done(true);
    if (!deviceID()) {
        // The lanes are still there: the delete is owed, not done.
        setErrorMessage(std::string(noDeviceText));
        return done(false);
    }
    // The live conversation's writer, so the delete comes after any append it has in flight.
    auto live = conversation(summary.id);
    // A separate writer is made only when no live conversation already has one for this chat.
    auto writer = live && live->laneWriter() ? live->laneWriter()
                                             : std::make_shared<ChatLaneWriter>(m_sync->account, m_sync->api, summary.id, m_sync->marks);
    m_tasks.spawn([this, writer, id = summary.id, done = std::move(done)](std::stop_token stop) mutable {
        std::exception_ptr error;
        try {
            writer->remove(stop);
        } catch (...) {
            error = std::current_exception();
        }
        postQueued(this, [this, error, id, done = std::move(done)] {
            // On failure the local delete stands; the chat stays marked as owing a lane delete,
            // which pushPending retries on the next refresh.
            if (error) {
                setErrorMessage(describe(error));
                return done(false);
            }
            // Only a completed lane delete calls markDeleted with false.
            if (m_local)
                m_local->markDeleted(id, false);
            done(true);
        });
    });
}

} // namespace zephra
