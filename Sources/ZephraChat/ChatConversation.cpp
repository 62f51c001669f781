/*
 * Drives one chat: its entries, title, model and live reply, held in memory, saved locally and
 * appended to a sync lane. Construction restores saved entries, pending writes and any retry
 * schedule. send() adds the user entry, runs the turn on a task, passes streamed updates into
 * live, then on the main thread adds the answer or an error entry, or withdraws the message when
 * credits ran out. Written entries are saved and queued, and writePass sends them in order in
 * batches with backoff; load() fetches remote entries and merges them by id.
 */
#include "ZephraChat/ChatConversation.h"

#include "ZephraChat/ChatErrorText.h"
#include "ZephraChat/ChatHistory.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraSync/ChatLaneFormat.h"

#include <algorithm>
#include <ctime>

namespace zephra {

namespace {

constexpr std::string_view notIntactSendText
    = "Parte da conversa não chegou ou não confere com a assinatura do aparelho. Comece uma conversa nova para continuar.";

bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isOutOfCredits(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& failure) {
        return failure.isOutOfCredits();
    } catch (...) {
        return false;
    }
}

} // namespace

// A background fetch's result, handed to the main thread; listRead tells whether the chat list was
// read this time.
struct ChatConversation::Fetched {
    std::optional<ChatSummary> listed;
    bool listRead = false;
    std::optional<ChatFeed> feed;
    std::exception_ptr error;
};

struct ChatConversation::Outcome {
    std::optional<ChatTurnOutput> output;
    std::exception_ptr error;
};

ChatConversation::ChatConversation(std::shared_ptr<ChatStore> store, std::string id, std::optional<ChatSummary> summary)
    : m_id(std::move(id))
    , m_store(std::move(store))
    , m_summary(std::move(summary))
{
    // The summary's title wins; the saved title is used only when that leaves the title empty.
    m_title = m_summary ? m_summary->title : "";
    m_updatedAt = m_summary ? m_summary->updatedAt : m_now();
    m_model = m_store->defaultModel();
    // A lane writer exists only when the store has sync; without it startWriting returns at once
    // and entries stay pending.
    if (const auto& sync = m_store->sync())
        m_writer = std::make_shared<ChatLaneWriter>(sync->account, sync->api, m_id, sync->marks);
    if (const auto& local = m_store->local()) {
        if (auto stored = local->conversation(m_id)) {
            m_entries = stored->entries;
            for (const auto& entry : m_entries)
                m_kept.insert(entry.id);
            if (m_title.empty())
                m_title = stored->title;
            // Pending entries are rebuilt in saved entry order, so writes resume in the order the
            // entries were shown.
            const std::set<std::string> pending(stored->pending.begin(), stored->pending.end());
            for (const auto& entry : m_entries) {
                if (pending.contains(entry.id))
                    m_pendingWrites.push_back(entry);
            }
        }
        if (auto schedule = local->retrySchedule(m_id)) {
            m_retryWritesAt = schedule->at;
            m_retryDelay = schedule->delay;
        }
    }
}

ChatConversation::~ChatConversation()
{
    m_tasks.requestStop();
}

// MARK: observed values

void ChatConversation::setEntries(std::vector<ChatEntry> entries)
{
    // Equal values emit nothing, here and in the setters below, so repeated fetches do not redraw
    // views.
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

void ChatConversation::setTitle(std::string title)
{
    if (title == m_title)
        return;
    m_title = std::move(title);
    emit titleChanged();
}

void ChatConversation::setLive(std::optional<ChatTurnUpdate> live)
{
    if (live == m_live)
        return;
    m_live = std::move(live);
    emit liveChanged();
}

void ChatConversation::setResponding(bool responding)
{
    if (responding == m_isResponding)
        return;
    m_isResponding = responding;
    emit isRespondingChanged();
}

void ChatConversation::setErrorMessage(std::optional<std::string> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void ChatConversation::setIntact(bool intact)
{
    if (intact == m_isIntact)
        return;
    m_isIntact = intact;
    emit isIntactChanged();
}

void ChatConversation::setReturnedDraft(std::optional<ChatDraft> draft)
{
    if (draft == m_returnedDraft)
        return;
    m_returnedDraft = std::move(draft);
    emit returnedDraftChanged();
}

void ChatConversation::setModel(std::string model)
{
    if (model == m_model)
        return;
    m_model = std::move(model);
    emit modelChanged();
}

void ChatConversation::setEffort(std::optional<ReasoningEffort> effort)
{
    if (effort == m_effort)
        return;
    m_effort = effort;
    emit effortChanged();
}

std::string ChatConversation::newID() const
{
    return UUID::random().lowerText();
}

void ChatConversation::retitle(const std::string& title)
{
    setTitle(title);
}

void ChatConversation::takeReturnedDraft()
{
    setReturnedDraft(std::nullopt);
}

// MARK: loading synced lanes

void ChatConversation::load(std::int64_t wait, std::function<void()> done)
{
    // Without sync or a registered device there is nothing to fetch; done still runs so the caller
    // is not left waiting.
    const auto& sync = m_store->sync();
    if (!sync || !sync->account->deviceID()) {
        if (done)
            done();
        return;
    }
    retryWritesIfDue();
    // The chat list is read when no summary or lanes are known, and otherwise on every fifth load
    // (counts 0, 5, 10); in between, the known summary's lanes are read from the saved cursors.
    const bool readList = !m_summary || m_summary->lanes.empty() || m_fetches % 5 == 0;
    ++m_fetches;
    std::optional<ChatSummary> summary = m_summary;
    auto cursors = m_cursors;
    // The task gets copies of the summary and cursors, since the members can change on the main
    // thread while it runs.
    m_tasks.spawn([this, sync = *sync, readList, summary, cursors, wait, done = std::move(done)](std::stop_token stop) mutable {
        Fetched fetched;
        try {
            ChatLibrary library(sync.account, sync.api, sync.marks);
            if (readList) {
                for (auto& listed : library.chats(stop)) {
                    if (listed.id == m_id) {
                        fetched.listed = std::move(listed);
                        break;
                    }
                }
                fetched.listRead = true;
            }
            const auto& known = fetched.listed ? fetched.listed : summary;
            if (known && !known->lanes.empty())
                fetched.feed = library.read(*known, cursors, wait, stop);
        } catch (...) {
            fetched.error = std::current_exception();
        }
        postQueued(this, [this, fetched = std::move(fetched), done = std::move(done)]() mutable {
            applyFetch(std::move(fetched), std::move(done));
        });
    });
}

void ChatConversation::applyFetch(Fetched fetched, std::function<void()> done)
{
    bool changed = false;
    if (fetched.listed) {
        // A changed title or update time alone is worth saving, even when the fetch then failed.
        changed = fetched.listed->title != m_title || fetched.listed->updatedAt != m_updatedAt;
        m_summary = fetched.listed;
        setTitle(fetched.listed->title);
        m_updatedAt = fetched.listed->updatedAt;
    }
    if (fetched.error) {
        if (changed)
            persist();
        const std::string text = ChatStore::describe(fetched.error);
        setErrorMessage(text);
        // A failure goes to the store once per run of failures: cancellations and failures after
        // shutdown are not reported, and the next successful fetch rearms the report.
        if (!isCancellation(fetched.error) && !m_tasks.stopRequested() && !m_loadFailureReported) {
            m_loadFailureReported = true;
            if (m_store->onLoadFailed)
                m_store->onLoadFailed(text);
        }
    } else {
        m_loadFailureReported = false;
        if (fetched.feed) {
            m_cursors = fetched.feed->cursors;
            if (merge(fetched.feed->entries))
                changed = true;
            // Intact only when the feed is complete and has no unreadable entries; otherwise the
            // error message stays set and send() refuses new messages.
            const bool intact = fetched.feed->complete && fetched.feed->unreadable == 0;
            setIntact(intact);
            setErrorMessage(intact ? std::nullopt : std::optional<std::string>(std::string(notIntactText)));
        }
        if (changed)
            persist();
    }
    if (done)
        done();
}

// Adds only remote entries with new ids, then sorts everything by creation time with the id
// breaking ties, so the same entries always show in the same order. Every remote id is marked
// kept, even one already present. Returns whether anything was added.
bool ChatConversation::merge(const std::vector<ChatEntry>& remote)
{
    std::set<std::string> known;
    for (const auto& entry : m_entries)
        known.insert(entry.id);
    std::vector<ChatEntry> added;
    for (const auto& entry : remote) {
        if (!known.contains(entry.id)) {
            known.insert(entry.id);
            added.push_back(entry);
        }
        m_kept.insert(entry.id);
    }
    if (added.empty())
        return false;
    std::vector<ChatEntry> all = m_entries;
    all.insert(all.end(), added.begin(), added.end());
    std::stable_sort(all.begin(), all.end(), [](const ChatEntry& a, const ChatEntry& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    setEntries(std::move(all));
    return true;
}

// Copies entries into this chat under fresh ids so they never collide with their source; each copy
// is written and queued for the lane in turn.
void ChatConversation::seed(const std::vector<ChatEntry>& entries, const std::string& title, const std::string& model)
{
    setTitle(title);
    setModel(model);
    for (const auto& entry : entries) {
        ChatEntry copy = entry;
        copy.id = newID();
        auto all = m_entries;
        all.push_back(copy);
        setEntries(std::move(all));
        write(copy);
    }
}

// MARK: sending

std::string ChatConversation::title(std::string_view text)
{
    // Takes the first non-empty line, splitting on LF, VT, FF, CR, NEL and the Unicode line and
    // paragraph separators, then cuts it to 57 graphemes plus "…" when longer than 60. E.g.
    // "\n\nHello\nworld" gives "Hello"; text made only of line breaks falls back to the whole
    // text.
    std::string_view line;
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t end = offset;
        while (end < text.size()) {
            const auto decoded = utf8::decode(text, end);
            const char32_t scalar = decoded.scalar;
            if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029)
                break;
            end += std::max<std::size_t>(decoded.length, 1);
        }
        if (end > offset) {
            line = text.substr(offset, end - offset);
            break;
        }
        offset = end + std::max<std::size_t>(utf8::decode(text, end).length, 1);
    }
    if (line.empty())
        line = text;
    if (text::graphemeCount(line) > 60)
        return std::string(text::graphemePrefix(line, 57)) + "…";
    return std::string(line);
}

std::string ChatConversation::system(Date now)
{
    static constexpr const char* weekdays[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
    static constexpr const char* months[] = { "January", "February", "March", "April", "May", "June", "July", "August",
        "September", "October", "November", "December" };
    // Formats the date in local time with English day and month names; send() rebuilds the prompt
    // on every turn, so the date stays current.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(now.unixSeconds()));
    std::tm local {};
    ::localtime_r(&seconds, &local);
    const std::string date = std::string(weekdays[local.tm_wday]) + ", " + std::to_string(local.tm_mday) + " "
        + months[local.tm_mon] + " " + std::to_string(local.tm_year + 1900);
    return "You are Tessaly, a helpful assistant in the Tessaly app. Answer in the language the user writes in. Be direct and "
           "clear; use Markdown when it helps (lists, tables, code blocks). Today is "
        + date + ". When the answer depends on recent or changing facts, search the web with web_search and cite the pages you used.";
}

void ChatConversation::send(const std::string& text, std::vector<ChatAttachmentFile> attachments, std::function<void()> done)
{
    auto finishNow = [&] {
        if (done)
            done();
    };
    const std::string trimmed(text::trimmingWhitespaceAndNewlines(text));
    // Nothing to send, or a turn already running, ends at once with done called.
    if ((trimmed.empty() && attachments.empty()) || m_isResponding)
        return finishNow();
    // A chat whose lane could not be fully read takes no new messages.
    if (!m_isIntact) {
        setErrorMessage(std::string(notIntactSendText));
        return finishNow();
    }
    bool titleWasSet = false;
    if (m_title.empty()) {
        // The first message names an untitled chat; with no text the first attachment's name is
        // used, and it exists because empty text with no attachments returned above.
        setTitle(title(trimmed.empty() ? attachments.front().name : trimmed));
        titleWasSet = true;
    }
    const ChatEntry userEntry = ChatHistory::userEntry(newID(), trimmed, attachments, m_now());
    auto all = m_entries;
    all.push_back(userEntry);
    setEntries(std::move(all));
    // Saved at once, so a crash during the turn keeps the message; held back
    // from the lane until the turn shows it was not withdrawn.
    m_held.insert(userEntry.id);
    write(userEntry);
    setReturnedDraft(std::nullopt);
    setResponding(true);
    setLive(ChatTurnUpdate {});

    const std::string model = m_model;
    // The provider is built for the model chosen now; changing the model during the turn affects
    // only the next one.
    auto provider = m_store->provider()(model, m_id);
    ChatTurnRunner runner { provider, system(m_now()), m_store->search() };
    const auto history = ChatHistory::messages(m_entries);
    const auto effort = m_effort;
    // m_turn is this turn's own stop source, tripped by stop(); it and the task scope's token both
    // feed the single source the runner watches.
    m_turn.emplace();
    const std::stop_token turnStop = m_turn->get_token();

    struct LiveSlot {
        std::mutex lock;
        std::optional<ChatTurnUpdate> newest;
    };
    // Shared by the runner thread and the posted calls, so it outlives whichever finishes last.
    auto slot = std::make_shared<LiveSlot>();
    // done sits in one shared holder so every copy of the lambdas carries the same callback to the
    // end.
    auto context = std::make_shared<std::function<void()>>(std::move(done));
    m_tasks.spawn([this, runner, history, effort, turnStop, slot, userEntry, model, trimmed, attachments, titleWasSet,
                      context](std::stop_token scopeStop) mutable {
        std::stop_source both;
        std::stop_callback fromTurn(turnStop, [&] { both.request_stop(); });
        std::stop_callback fromScope(scopeStop, [&] { both.request_stop(); });
        Outcome outcome;
        try {
            outcome.output = runner.run(history, effort, [&](const ChatTurnUpdate& update) {
                bool post;
                {
                    // Only the newest undelivered update is kept.
                    std::lock_guard lock(slot->lock);
                    // A post is queued only when the slot was empty; later updates overwrite it
                    // until that post takes it, so the main thread gets one call per burst, always
                    // with the newest update.
                    post = !slot->newest;
                    slot->newest = update;
                }
                if (post) {
                    postQueued(this, [this, slot] {
                        std::optional<ChatTurnUpdate> update;
                        {
                            std::lock_guard lock(slot->lock);
                            update = std::exchange(slot->newest, std::nullopt);
                        }
                        if (update && m_isResponding)
                            setLive(*update);
                    });
                }
            }, both.get_token());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        postQueued(this, [this, outcome = std::move(outcome), userEntry, model, trimmed, attachments, titleWasSet, context]() mutable {
            // Read on the main thread, so it includes a stop() made while the result was queued.
            const bool cancelled = m_turn && m_turn->stop_requested();
            // Released whatever the outcome, so startWriting below can send the user entry with
            // the answer behind it.
            m_held.erase(userEntry.id);
            if (!outcome.error) {
                // A turn stopped before producing any text adds no answer entry.
                if (!(cancelled && outcome.output->text.empty())) {
                    try {
                        const ChatEntry answer = ChatHistory::assistantEntry(newID(), *outcome.output, model, m_now());
                        auto all = m_entries;
                        all.push_back(answer);
                        setEntries(std::move(all));
                        write(answer);
                    } catch (...) {
                        appendError(std::current_exception(), model);
                    }
                }
            } else if (isOutOfCredits(outcome.error)) {
                // Out of credits withdraws the message: its entry, kept mark and pending write go,
                // a title set by this send is cleared, and the text and attachments return as a
                // draft. With nothing else kept the store is told the chat is withdrawn; otherwise
                // the trimmed record is saved.
                auto all = m_entries;
                std::erase_if(all, [&](const ChatEntry& e) { return e.id == userEntry.id; });
                setEntries(std::move(all));
                m_kept.erase(userEntry.id);
                std::erase_if(m_pendingWrites, [&](const ChatEntry& e) { return e.id == userEntry.id; });
                if (titleWasSet)
                    setTitle("");
                if (m_kept.empty()) {
                    m_store->didWithdraw(m_id);
                } else {
                    persist();
                }
                setReturnedDraft(ChatDraft { trimmed, attachments });
            } else {
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const ChatTurnFailure& failure) {
                    // A failed turn keeps whatever partial answer it produced and then adds the
                    // underlying error unless the user stopped it; an error building the partial
                    // entry is dropped.
                    try {
                        const ChatEntry answer = ChatHistory::assistantEntry(newID(), failure.partial, model, m_now());
                        auto all = m_entries;
                        all.push_back(answer);
                        setEntries(std::move(all));
                        write(answer);
                    } catch (...) {
                    }
                    if (!cancelled)
                        appendError(failure.underlying, model);
                } catch (...) {
                    if (!cancelled)
                        appendError(outcome.error, model);
                }
            }
            // Live and responding clear before done runs, so a caller can send again from inside
            // done.
            m_turn.reset();
            setLive(std::nullopt);
            setResponding(false);
            startWriting();
            if (*context)
                (*context)();
        });
    });
}

// Error entries show in the chat but are never written: they are not kept, so persist() leaves
// them out and they never reach the lane.
void ChatConversation::appendError(std::exception_ptr error, const std::string& model)
{
    ChatEntry entry;
    entry.id = newID();
    entry.createdAt = m_now();
    entry.role = ChatRole::assistant;
    entry.text = ChatStore::describe(error);
    entry.model = model;
    entry.isError = true;
    auto all = m_entries;
    all.push_back(std::move(entry));
    setEntries(std::move(all));
}

void ChatConversation::stop()
{
    if (m_turn)
        m_turn->request_stop();
}

// MARK: persistence and lane writes

void ChatConversation::write(const ChatEntry& entry)
{
    // Each written entry is marked kept and queued before persist, so the save records it both as
    // an entry and as pending.
    m_store->didWrite(*this);
    m_updatedAt = m_now();
    m_kept.insert(entry.id);
    m_pendingWrites.push_back(entry);
    persist();
    startWriting();
}

// Saves only kept entries, so error entries are left out, along with the ids still waiting for the
// lane; without a local store nothing is saved.
void ChatConversation::persist()
{
    const auto& local = m_store->local();
    if (!local)
        return;
    std::vector<ChatEntry> kept;
    for (const auto& entry : m_entries) {
        if (m_kept.contains(entry.id))
            kept.push_back(entry);
    }
    std::vector<std::string> pending;
    for (const auto& entry : m_pendingWrites)
        pending.push_back(entry.id);
    local->save(m_id, m_title, m_updatedAt, kept, pending);
}

void ChatConversation::startWriting()
{
    // One chain of passes at a time; only endWriting clears m_writing.
    if (!m_writer || m_writing || m_pendingWrites.empty())
        return;
    m_writing = true;
    writePass();
}

void ChatConversation::writePass()
{
    const auto& sync = m_store->sync();
    std::vector<ChatEntry> batch;
    // The batch stops at the first held entry, so nothing queued after a message whose turn is
    // still running goes out ahead of it.
    for (const auto& entry : m_pendingWrites) {
        if (m_held.contains(entry.id))
            break;
        batch.push_back(entry);
    }
    if (!sync || batch.empty() || (m_store->local() && m_store->local()->isDeleted(m_id)))
        return endWriting();
    // The title and writer are copied into the task, which writes the lane off the main thread.
    m_tasks.spawn([this, account = sync->account, writer = m_writer, batch, title = m_title](std::stop_token stop) {
        enum class Result { sent, noDevice, failed } result = Result::sent;
        std::exception_ptr error;
        std::vector<std::string> unsendable;
        try {
            if (!account->deviceID()) {
                result = Result::noDevice;
            } else {
                // An entry that can never fit a lane must not hold back the ones after it.
                std::vector<ChatEntry> sendable;
                for (const auto& entry : batch) {
                    try {
                        // Formatting here only tests the fit; an entry that throws
                        // SyncAccountError is skipped but still counted in the batch, so it leaves
                        // the queue.
                        ChatLaneFormat::events(entry);
                        sendable.push_back(entry);
                    } catch (const SyncAccountError&) {
                        unsendable.push_back(entry.id);
                    }
                }
                if (!sendable.empty())
                    writer->append(sendable, title, stop);
            }
        } catch (...) {
            result = Result::failed;
            error = std::current_exception();
        }
        postQueued(this, [this, result, error, count = batch.size(), unsendable] {
            if (result == Result::noDevice)
                return endWriting();
            if (result == Result::failed) {
                setErrorMessage("Não sincronizou agora: " + ChatStore::describe(error));
                // Backoff doubles from the last delay within 5 to 60 seconds: from 0 it runs 5,
                // 10, 20, 40, 60, 60.
                const double delay = std::min(60.0, std::max(5.0, m_retryDelay * 2));
                setRetry(m_now().adding(delay), delay);
                return endWriting();
            }
            // Removes the batch from the front; entries queued meanwhile by write() sit behind it,
            // so the count still matches.
            m_pendingWrites.erase(m_pendingWrites.begin(), m_pendingWrites.begin() + static_cast<std::ptrdiff_t>(count));
            if (!unsendable.empty())
                setErrorMessage("Não sincronizou agora: fala grande demais para sincronizar");
            setRetry(std::nullopt, 0);
            persist();
            if (m_pendingWrites.empty() || !m_store->sync())
                return endWriting();
            writePass();
        });
    });
}

void ChatConversation::endWriting()
{
    m_writing = false;
    // Waiters are taken out before any of them runs, so one that adds another waiter cannot change
    // this loop.
    auto waiters = std::exchange(m_flushWaiters, {});
    for (auto& waiter : waiters)
        waiter();
}

void ChatConversation::setRetry(std::optional<Date> at, double delay)
{
    m_retryWritesAt = at;
    m_retryDelay = delay;
    if (const auto& local = m_store->local())
        local->setRetrySchedule(m_id, at ? std::optional<ChatLocalStore::RetrySchedule>({ *at, delay }) : std::nullopt);
}

// Called from load(): pending writes start again only once any saved retry time has passed.
void ChatConversation::retryWritesIfDue()
{
    if (m_pendingWrites.empty() || m_writing)
        return;
    if (m_retryWritesAt && m_now() < *m_retryWritesAt)
        return;
    startWriting();
}

void ChatConversation::flushSync(std::function<void()> done)
{
    if (!m_writing)
        return done();
    m_flushWaiters.push_back(std::move(done));
}

} // namespace zephra
