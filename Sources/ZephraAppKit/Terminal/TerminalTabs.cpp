/*
 * Keeps a workspace's terminal tabs and runs commands in them for callers, including callers on
 * other threads. run lets target choose an idle tab, a new tab or a refusal; it either types the
 * command at once or first waits for a new tab's prompt, then hands a receipt to its callback.
 * handle follows each tab's ledger events to start and end watches and queues a notice when a
 * watched command finishes or never starts. The blocking run and read overloads post their work to
 * the GUI thread through Answer and wait for it. close ends the shell, then keeps or deletes the
 * history file; restoreHistory turns saved files back into replay tabs.
 */
#include "ZephraAppKit/Terminal/TerminalTabs.h"

#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraAppKit/Terminal/ShellIntegration.h"
#include "ZephraAppKit/Terminal/TerminalText.h"
#include "ZephraAppKit/Terminal/TerminalWake.h"
#include "ZephraCodeKit/Tools/TerminalCommand.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/FileContent.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>

namespace zephra {

namespace {

// One answer the GUI thread owes a waiting engine thread. When every copy of
// the promise is gone unanswered (the tab set went away first), the waiter
// is told so instead of waiting for ever.
template<typename Result>
class Answer {
public:
    // Shared by the waiting thread and the promise; `result` and `abandoned` are read and written
    // only under `mutex`.
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<Result> result;
        bool abandoned = false;
    };

    class Promise {
    public:
        explicit Promise(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        // Runs when the last shared owner drops the promise; without a result it marks the state
        // abandoned, so the waiter stops.
        ~Promise()
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->result)
                m_state->abandoned = true;
            m_state->changed.notify_all();
        }
        Promise(const Promise&) = delete;
        Promise& operator=(const Promise&) = delete;
        // Only the first result is kept; later ones are ignored.
        void set(Result result) const
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->result)
                m_state->result = std::move(result);
            m_state->changed.notify_all();
        }

    private:
        std::shared_ptr<State> m_state;
    };

    // Runs `work` on `context`'s thread, handing it the promise; waits.
    // Absent when the promise was dropped unanswered.
    template<typename Work>
    static std::optional<Result> await(QObject* context, Work work, std::stop_token token)
    {
        // The posted work runs on the context's thread, so waiting on that same thread would never
        // end.
        if (QThread::currentThread() == context->thread())
            throw std::logic_error("a blocking terminal call on the GUI thread would wait for itself");
        checkCancellation(token);
        auto state = std::make_shared<State>();
        auto promise = std::make_shared<Promise>(state);
        QMetaObject::invokeMethod(
            context, [work = std::move(work), promise]() mutable { work(promise); }, Qt::QueuedConnection);
        // From here on, only the posted work owns the promise; if it is dropped without being
        // answered, the destructor wakes the waiter.
        promise.reset();
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, token, [&] { return state->result || state->abandoned; });
        // Neither answered nor abandoned means the wait ended through the stop token.
        if (!state->result && !state->abandoned)
            throw CancellationError();
        return std::move(state->result);
    }
};

TerminalRunReceipt refusal(std::optional<int> tab, std::string error)
{
    // The tab is reported as 0 when none was asked for; there is no watch key.
    return TerminalRunReceipt { tab.value_or(0), std::nullopt, false, std::move(error) };
}

std::string watchKey(int tab, std::int64_t record)
{
    // Tab 3 with record 17 gives "3:17"; close removes a tab's keys by their "3:" prefix.
    return std::to_string(tab) + ":" + std::to_string(record);
}

// The id of "tab-<id>.log": digits only, 1 up to the largest int less one
// (the next new tab must still have an id).
std::optional<int> historyID(const std::string& name)
{
    // "tab-.log" has exactly 8 characters, so at least one digit must be present.
    if (name.size() <= 8 || !name.starts_with("tab-") || !name.ends_with(".log"))
        return std::nullopt;
    // "tab-12.log" gives "12".
    std::string_view digits = std::string_view(name).substr(4, name.size() - 8);
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars accepts a leading minus for int, so the explicit check rejects "tab--3.log"; the
    // end check rejects "tab-12a.log", and an overflowing value fails as an error.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '-' || value < 1
        || value == INT_MAX)
        return std::nullopt;
    return value;
}

} // namespace

TerminalTabs::TerminalTabs(std::filesystem::path directory, std::filesystem::path home, std::filesystem::path support,
    std::string shell, std::filesystem::path historyFolder, QObject* parent)
    : QObject(parent)
    , m_historyFolder(std::move(historyFolder))
    , m_directory(std::move(directory))
    , m_home(std::move(home))
    , m_support(std::move(support))
    , m_shell(std::move(shell))
{
}

TerminalTabs::TerminalTabs(std::vector<TerminalSession*> preview, std::optional<int> active, QObject* parent)
    : QObject(parent)
    , m_activeTab(active)
    , m_shell("/bin/zsh")
{
    // A preview tab set points every folder at the temporary directory and starts numbering after
    // the highest id it was given.
    auto temporary = std::filesystem::temp_directory_path();
    m_directory = m_home = m_support = temporary;
    m_historyFolder = temporary / "terminal-preview";
    for (auto* session : preview) {
        session->setParent(this);
        m_tabs.push_back(session);
        m_nextID = std::max<std::int64_t>(m_nextID, std::int64_t(session->id()) + 1);
    }
}

TerminalTabs::~TerminalTabs() = default;

void TerminalTabs::release(TerminalTabs* tabs)
{
    // Destroyed on its own thread: at once when already there, otherwise through the event loop.
    if (QThread::currentThread() == tabs->thread())
        delete tabs;
    else
        tabs->deleteLater();
}

TerminalSession* TerminalTabs::tab(int id) const
{
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](auto* session) { return session->id() == id; });
    return found == m_tabs.end() ? nullptr : *found;
}

void TerminalTabs::setActiveTab(std::optional<int> id)
{
    if (assignChanged(m_activeTab, id))
        emit activeTabChanged();
}

TerminalSession* TerminalTabs::newTab()
{
    // m_nextID is 64-bit, so it can pass INT_MAX without overflowing; after that no further tab
    // can be created.
    if (m_nextID > INT_MAX)
        return nullptr;
    std::optional<std::string> userZDOTDIR;
    if (const char* value = std::getenv("ZDOTDIR"))
        userZDOTDIR = value;
    TerminalSession* session = nullptr;
    // A failed launch or start returns null without using up the id.
    try {
        auto launch = ShellIntegration::launch(m_shell, m_home, m_support, userZDOTDIR);
        session = new TerminalSession(static_cast<int>(m_nextID), launch, m_directory, this);
    } catch (const std::exception&) {
        return nullptr;
    }
    ++m_nextID;
    adopt(session);
    m_tabs.push_back(session);
    emit tabsChanged();
    setActiveTab(session->id());
    return session;
}

void TerminalTabs::adopt(TerminalSession* session)
{
    // Events arriving after the session has been destroyed are dropped.
    QPointer<TerminalSession> weak(session);
    session->setOnEvents([this, weak](const std::vector<TerminalLedger::Event>& events) {
        if (weak)
            handle(events, weak.data());
    });
}

TerminalTabs::Target TerminalTabs::target(std::optional<int> requested, const std::vector<TabState>& tabs,
    std::optional<int> active)
{
    using Kind = TerminalState::Kind;
    auto find = [&](int id) {
        return std::find_if(tabs.begin(), tabs.end(), [&](const TabState& tab) { return tab.id == id; });
    };
    // Without a requested tab, the active tab is reused only when it is idle; otherwise a new tab
    // is opened.
    if (!requested) {
        if (active) {
            auto found = find(*active);
            if (found != tabs.end() && found->state.is(Kind::idle))
                return { Target::Use { *active } };
        }
        return { Target::NewTab {} };
    }
    int n = *requested;
    std::string number = std::to_string(n);
    auto found = find(n);
    if (found == tabs.end())
        return { Target::Refuse { "Tab " + number + " does not exist." } };
    // Example: a request for tab 3 while tab 3 is in the typing state is refused, with a message
    // telling the caller to omit `tab`.
    switch (found->state.kind) {
    case Kind::idle:
        return { Target::Use { n } };
    case Kind::running:
        return { Target::Refuse { "Tab " + number + " is still running a command; use another tab or omit `tab`." } };
    case Kind::exited:
        return { Target::Refuse { "Tab " + number + " is closed; omit `tab` to open a new one." } };
    case Kind::starting:
        return { Target::Refuse { "Tab " + number + " is still starting; try again in a moment or omit `tab`." } };
    case Kind::typing:
        return { Target::Refuse {
            "Tab " + number + " has text typed by the user at the prompt; use another tab or omit `tab`." } };
    }
    return { Target::NewTab {} };
}

std::string TerminalTabs::describe(const TerminalState& state)
{
    switch (state.kind) {
    case TerminalState::Kind::running:
        return "running a command";
    case TerminalState::Kind::exited:
        return state.exitStatus ? "shell ended (" + std::to_string(*state.exitStatus) + ")" : "shell ended";
    case TerminalState::Kind::starting:
        return "starting";
    case TerminalState::Kind::idle:
        return "idle at the prompt";
    case TerminalState::Kind::typing:
        return "the user is typing at the prompt";
    }
    return "starting";
}

void TerminalTabs::run(const std::string& command, std::optional<int> tab, bool watched,
    std::function<void(TerminalRunReceipt)> done)
{
    // A command that TerminalCommand reports a control problem for is refused before any tab is
    // chosen.
    if (auto problem = TerminalCommand::controlProblem(command))
        return done(refusal(tab, *problem));
    std::vector<TabState> states;
    for (auto* session : m_tabs)
        states.push_back({ session->id(), session->awaitingStart() ? TerminalState::running(0) : session->state() });
    auto decision = target(tab, states, m_activeTab);
    if (auto* refused = std::get_if<Target::Refuse>(&decision.value))
        return done(refusal(tab, refused->reason));
    if (auto* use = std::get_if<Target::Use>(&decision.value))
        return type(this->tab(use->tab), command, watched, done);
    auto* session = newTab();
    if (!session)
        return done(refusal(0, "Could not open a terminal tab."));
    QPointer<TerminalSession> weak(session);
    // The receipt comes only after the new tab reaches its first prompt or the wait runs out.
    waitForPrompt(session, [this, weak, command, watched, done] {
        // Closed while it started: nothing to type into.
        if (!weak || !this->tab(weak->id()))
            return done(refusal(0, "Could not open a terminal tab."));
        type(weak.data(), command, watched, done);
    });
}

void TerminalTabs::type(TerminalSession* session, const std::string& command, bool watched,
    const std::function<void(TerminalRunReceipt)>& done)
{
    int id = session->id();
    // Armed only; the watch on the actual record begins when its start mark arrives in handle.
    if (watched)
        m_armed.insert(id);
    // Only an integrated shell sends the marks that clear this flag.
    session->setAwaitingStart(session->hasIntegration());
    session->send(command);
    setActiveTab(id);
    ++m_runs;
    emit runsChanged();
    // A watched run's receipt carries the key "<id>:next", since the record id is not known yet.
    done(TerminalRunReceipt { id, watched ? std::optional(std::to_string(id) + ":next") : std::nullopt,
        session->hasIntegration(), std::nullopt });
}

void TerminalTabs::waitForPrompt(TerminalSession* session, std::function<void()> then)
{
    // Lives until the wait ends; its connections and timer end with it.
    auto* wait = new QObject(this);
    // Several triggers below can fire; the shared flag makes `then` run only once.
    auto finished = std::make_shared<bool>(false);
    auto finish = [wait, finished, then = std::move(then)]() mutable {
        if (*finished)
            return;
        *finished = true;
        wait->deleteLater();
        then();
    };
    if (!session->hasIntegration()) {
        // A shell without integration sends no marks, so it simply gets a fixed delay.
        QTimer::singleShot(plainShellWait, wait, finish);
        return;
    }
    if (!session->state().is(TerminalState::Kind::starting))
        return finish();
    QPointer<TerminalSession> weak(session);
    // Ends when the state leaves starting, when the session is destroyed, or after promptWait,
    // whichever comes first.
    connect(session, &TerminalSession::stateChanged, wait, [weak, finish]() mutable {
        if (!weak || !weak->state().is(TerminalState::Kind::starting))
            finish();
    });
    connect(session, &QObject::destroyed, wait, finish);
    QTimer::singleShot(promptWait, wait, finish);
}

std::optional<TerminalReadout> TerminalTabs::readout(std::optional<int> tab, int maxLines) const
{
    std::optional<int> wanted = tab ? tab : m_activeTab;
    if (!wanted)
        return std::nullopt;
    auto* session = this->tab(*wanted);
    if (!session)
        return std::nullopt;
    // A negative `maxLines` counts as 0; the history is cleaned, then cut to its last lines and to
    // maxReadBytes.
    auto cut = TerminalText::tail(TerminalText::clean(session->history()),
        static_cast<std::size_t>(std::max(maxLines, 0)), maxReadBytes);
    return TerminalReadout { session->id(), describe(session->state()), TerminalWake::fenced(cut.text).text,
        cut.truncated };
}

void TerminalTabs::handle(const std::vector<TerminalLedger::Event>& events, TerminalSession* session)
{
    int id = session->id();
    for (const auto& event : events) {
        if (const auto* started = std::get_if<TerminalLedger::Event::Started>(&event.value)) {
            // A started command means the prompt owed after the previous end has been used up.
            m_promptOwed.erase(id);
            session->setAwaitingStart(false);
            // An armed tab's watch becomes a key for this record, e.g. "2:41".
            if (m_armed.erase(id) > 0) {
                m_watched.insert(watchKey(id, started->record.id));
                session->setWatchedRunning(true);
            }
        } else if (const auto* finished = std::get_if<TerminalLedger::Event::Finished>(&event.value)) {
            // The prompt that follows this end is expected, and handle skips it below.
            m_promptOwed.insert(id);
            if (m_watched.erase(watchKey(id, finished->record.id)) == 0)
                continue;
            session->setWatchedRunning(false);
            // A command the user interrupted ends its watch without a notice.
            if (finished->record.interruptedByUser)
                continue;
            auto output = session->ledger().outputText(finished->record.id).value_or("");
            auto cut = TerminalText::tail(output, TerminalWake::maxOutputLines, TerminalWake::maxOutputBytes);
            queueNotice(TerminalWake::notice(finished->record, id, cut.text, cut.truncated));
        } else if (std::holds_alternative<TerminalLedger::Event::ShellExited>(event.value)) {
            session->setAwaitingStart(false);
        } else if (std::holds_alternative<TerminalLedger::Event::Prompt>(event.value)) {
            // The prompt that comes with a command's end was printed before the
            // shell read a command typed between the two marks: that command
            // has not been skipped.
            if (m_promptOwed.erase(id) > 0)
                continue;
            session->setAwaitingStart(false);
            // A fresh prompt with no start mark means the typed command never began; an armed tab
            // reports that instead of waiting.
            if (m_armed.erase(id) > 0)
                queueNotice(TerminalWake::notStarted(id));
        }
    }
}

void TerminalTabs::queueNotice(std::string notice)
{
    bool became;
    {
        std::lock_guard lock(m_noticesMutex);
        // Only the change from empty to not empty is signalled; the mutex is needed because
        // takeFinishedNotices may run on another thread.
        became = m_notices.empty();
        m_notices.push_back(std::move(notice));
    }
    if (became)
        emit hasPendingNoticesChanged();
    if (m_onWatchedFinished)
        m_onWatchedFinished();
}

std::vector<std::string> TerminalTabs::takeFinishedNotices()
{
    std::vector<std::string> taken;
    {
        std::lock_guard lock(m_noticesMutex);
        taken.swap(m_notices);
    }
    if (!taken.empty()) {
        // The signal is emitted directly on this object's own thread; from any other thread it is
        // queued there.
        if (QThread::currentThread() == thread())
            emit hasPendingNoticesChanged();
        else
            QMetaObject::invokeMethod(this, [this] { emit hasPendingNoticesChanged(); }, Qt::QueuedConnection);
    }
    return taken;
}

bool TerminalTabs::hasPendingNotices() const
{
    std::lock_guard lock(m_noticesMutex);
    return !m_notices.empty();
}

int TerminalTabs::runningCommands() const
{
    return static_cast<int>(std::count_if(m_tabs.begin(), m_tabs.end(),
        [](auto* session) { return session->state().is(TerminalState::Kind::running); }));
}

void TerminalTabs::watchRunning(int id)
{
    auto* session = tab(id);
    if (!session || !session->state().is(TerminalState::Kind::running))
        return;
    // Watches a command already running, using the record id held in the tab's state.
    m_watched.insert(watchKey(id, session->state().record));
    session->setWatchedRunning(true);
}

std::filesystem::path TerminalTabs::historyFile(int id) const
{
    return m_historyFolder / ("tab-" + std::to_string(id) + ".log");
}

void TerminalTabs::close(int id, std::function<void()> done)
{
    close(id, false, std::move(done));
}

void TerminalTabs::close(int id, bool keepHistory, std::function<void()> done)
{
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](auto* session) { return session->id() == id; });
    if (found == m_tabs.end()) {
        if (done)
            done();
        return;
    }
    TerminalSession* session = *found;
    // The tab leaves the list and loses its events handler before its shell ends, so late events
    // no longer reach handle.
    m_tabs.erase(found);
    session->setOnEvents(nullptr);
    emit tabsChanged();
    m_armed.erase(id);
    m_promptOwed.erase(id);
    std::string prefix = std::to_string(id) + ":";
    // The prefix includes the colon, so closing tab 3 keeps tab 13's keys.
    std::erase_if(m_watched, [&](const std::string& key) { return key.starts_with(prefix); });
    session->setWatchedRunning(false);
    QPointer<TerminalTabs> self(this);
    session->terminate([self, session, id, keepHistory, done = std::move(done)] {
        if (self) {
            if (keepHistory) {
                // A replay tab is not written again.
                if (!session->isReplay())
                    self->saveHistory(*session);
            } else {
                std::error_code ignored;
                std::filesystem::remove(self->historyFile(id), ignored);
            }
            // The active tab moves to the last remaining tab, or to none when no tabs are left.
            if (self->m_activeTab == id)
                self->setActiveTab(self->m_tabs.empty() ? std::nullopt : std::optional(self->m_tabs.back()->id()));
        }
        session->deleteLater();
        if (done)
            done();
    });
}

void TerminalTabs::closeAll(std::function<void()> done)
{
    std::vector<int> ids;
    for (auto* session : m_tabs)
        ids.push_back(session->id());
    if (ids.empty()) {
        if (done)
            done();
        return;
    }
    // All at once: each tab has its own grace before the kill, so closing
    // takes one grace however many tabs there are.
    auto remaining = std::make_shared<std::size_t>(ids.size());
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    for (int id : ids) {
        close(id, true, [remaining, finished] {
            if (--*remaining == 0 && *finished)
                (*finished)();
        });
    }
}

void TerminalTabs::saveHistory(const TerminalSession& session) const
{
    std::error_code error;
    std::filesystem::create_directories(m_historyFolder, error);
    // The folder is limited to its owner, and the file is written with mode 0600.
    std::filesystem::permissions(m_historyFolder, std::filesystem::perms::owner_all, error);
    try {
        writeFileAtomically(historyFile(session.id()), session.history(), 0600);
    } catch (const std::exception&) {
        // A history that cannot be written is simply missing next time.
    }
}

void TerminalTabs::restoreHistory(const std::filesystem::path& folder)
{
    m_historyFolder = folder;
    std::vector<int> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (auto id = historyID(entry->path().filename().string()))
            ids.push_back(*id);
    }
    // Sorted, so restored tabs are added in ascending id order.
    std::sort(ids.begin(), ids.end());
    bool added = false;
    for (int id : ids) {
        if (tab(id))
            continue;
        std::optional<std::string> bytes;
        try {
            // Files larger than four times the ledger's default history limit are not read in full
            // by this call; a read error skips that file.
            bytes = readFileIfPresent(historyFile(id), 4 * TerminalLedger::defaultHistoryLimit);
        } catch (const std::exception&) {
            continue;
        }
        if (!bytes)
            continue;
        // Restored as a replay tab in the exited state with no status, integration on and not
        // watched.
        auto* session = new TerminalSession(id, *bytes, TerminalState::exited(std::nullopt), true, false, true, this);
        m_tabs.push_back(session);
        m_nextID = std::max<std::int64_t>(m_nextID, std::int64_t(id) + 1);
        added = true;
    }
    if (added)
        emit tabsChanged();
    // An active tab that is already set is kept.
    if (!m_activeTab)
        setActiveTab(m_tabs.empty() ? std::nullopt : std::optional(m_tabs.back()->id()));
}

TerminalRunReceipt TerminalTabs::run(const std::string& command, std::optional<int> tab, bool watched,
    std::stop_token token)
{
    auto receipt = Answer<TerminalRunReceipt>::await(
        this,
        [this, command, tab, watched](std::shared_ptr<Answer<TerminalRunReceipt>::Promise> promise) {
            run(command, tab, watched, [promise](TerminalRunReceipt receipt) { promise->set(std::move(receipt)); });
        },
        token);
    // A dropped promise is reported as a failure to open a tab.
    return receipt.value_or(refusal(tab, "Could not open a terminal tab."));
}

std::optional<TerminalReadout> TerminalTabs::read(std::optional<int> tab, int maxLines, std::stop_token token)
{
    struct Copy {
        int id = 0;
        std::string state;
        std::string history;
    };
    // Only the copy is made on the GUI thread; the cleaning runs here.
    auto copy = Answer<std::optional<Copy>>::await(
        this,
        [this, tab](std::shared_ptr<Answer<std::optional<Copy>>::Promise> promise) {
            // Picks the tab the same way readout does: the requested tab, or else the active one.
            std::optional<int> wanted = tab ? tab : m_activeTab;
            auto* session = wanted ? this->tab(*wanted) : nullptr;
            if (!session)
                return promise->set(std::nullopt);
            promise->set(Copy { session->id(), describe(session->state()), std::string(session->history()) });
        },
        token);
    if (!copy || !*copy)
        return std::nullopt;
    auto cut = TerminalText::tail(TerminalText::clean((*copy)->history), static_cast<std::size_t>(std::max(maxLines, 0)),
        maxReadBytes);
    return TerminalReadout { (*copy)->id, (*copy)->state, TerminalWake::fenced(cut.text).text, cut.truncated };
}

} // namespace zephra
