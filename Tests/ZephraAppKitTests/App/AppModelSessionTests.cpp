// The app model against the real engine, its session store on disk and the
// Anthropic stand-in (no turn reaches it unless a test sends one).

#include "AppModelTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <QPointer>
#include <QSignalSpy>

#include <condition_variable>
#include <mutex>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// The real factory, with a hook that runs inside a start before the engine
// starts (on the start's worker thread).
class HookedFactory final : public SessionHostFactory {
public:
    explicit HookedFactory(std::shared_ptr<SessionHostFactory> real)
        : m_real(std::move(real))
    {
    }
    // Set by a test before a start. It runs on the start's worker thread and may block there, as
    // with the Gate below.
    std::function<void(const Request&)> beforeStart;
    // start runs on a worker thread while the test thread reads requests(), so the list is guarded
    // by m_lock. The request is recorded before the hook, so a start held inside beforeStart is
    // already counted.
    std::shared_ptr<SessionHost> start(const Request& request, std::stop_token token) override
    {
        {
            std::lock_guard lock(m_lock);
            m_requests.push_back(request);
        }
        if (beforeStart)
            beforeStart(request);
        return m_real->start(request, token);
    }
    // Returns a copy taken under the lock, so the caller's view does not change with later starts.
    std::vector<Request> requests() const
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    std::shared_ptr<SessionHostFactory> m_real;
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
};

// A gate a worker waits at until the test opens it.
class Gate {
public:
    // Marks arrival and wakes any waiter before blocking, so arrived() turns true as soon as a
    // worker reaches the gate. The predicate keeps a spurious wakeup from passing, and a gate
    // opened earlier lets wait return at once.
    void wait()
    {
        std::unique_lock lock(m_lock);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool arrived()
    {
        std::lock_guard lock(m_lock);
        return m_arrived;
    }
    // Opening is permanent: every later wait passes straight through.
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Each fixture points HOME at its own home folder, saves provider settings aimed at its local
// server and stores a key, so sessions can start. Engine data then lands under the fixture's home.
struct AppModelSessionFixture : AppModelFolders {
    StandInServer server;
    ScopedVariable homeVariable { "HOME", home.string() };
    std::shared_ptr<HookedFactory> factory;

    AppModelSessionFixture()
    {
        // The engine factory takes home from this environment, and each credential lookup gets a
        // new, empty in-memory store.
        CodeEngineHostFactory::Environment environment;
        environment.home = home;
        environment.credentialStore = [] { return std::make_shared<InMemorySecretStore>(); };
        factory = std::make_shared<HookedFactory>(std::make_shared<CodeEngineHostFactory>(environment));
        // Without these settings and the key a start cannot succeed; the setup test below removes
        // the key to see that message.
        ProviderSettingsStore(defaults, secrets)
            .save({ CLIProvider::anthropic, "claude-sonnet-4-5", server.baseURL() });
        secrets->write("test-key", "api-key.anthropic");
    }

    // Every call builds a fresh model over the same preferences, secrets and factory, so a test
    // can build a second one to act as a restart.
    std::unique_ptr<AppModel> model()
    {
        auto made = std::make_unique<AppModel>(dependencies(factory));
        return made;
    }

    // Where the engine keeps conversations, below the fixture's home.
    fs::path projects() const { return home / ".zephra" / "projects"; }

    // A stored conversation of `project`, written by the engine's own store.
    std::string storedSession(const fs::path& project, const std::string& text)
    {
        SessionStore store(projects(), project);
        auto id = store.create();
        store.append({ Message::user(text) }, id);
        return id;
    }

    bool trusted(const fs::path& folder) { return TrustedFolders(defaults).isTrusted(folder); }
};

// Keeps the list order, so an equality check compares the order too.
std::vector<std::string> ids(const std::vector<SessionSummary>& sessions)
{
    std::vector<std::string> result;
    for (const auto& session : sessions)
        result.push_back(session.id);
    return result;
}

} // namespace

// A fresh launch with no last project opens the workspace folder, creating it, and starts there as
// trusted. It never records the workspace as lastProject.
TEST(AppModelSessions, LaunchOnAFreshStoreOpensTheWorkspace)
{
    AppModelSessionFixture f;
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->launch(done); }));
    EXPECT_EQ(model->project(), f.workspace);
    EXPECT_TRUE(fs::is_directory(f.workspace));
    ASSERT_TRUE(model->session());
    ASSERT_TRUE(model->currentSessionID());
    EXPECT_FALSE(model->startError());
    EXPECT_FALSE(model->needsSetup());
    EXPECT_FALSE(f.defaults->value("lastProject")) << "the workspace is never the last project";
    EXPECT_FALSE(model->claudeSkillsOffer());
    ASSERT_EQ(f.factory->requests().size(), 1u);
    EXPECT_TRUE(f.factory->requests()[0].trustProject);
    EXPECT_TRUE(model->sidebarGroups()[0].isCurrent);
}

// Launch reopens lastProject only if it is trusted, a directory and present. Every other case
// falls back to the workspace, and none asks for trust.
TEST(AppModelSessions, LaunchReopensOnlyATrustedExistingFolder)
{
    struct Case {
        const char* name;
        bool trusted;
        bool folder;
        bool exists;
        bool reopened;
    };
    for (const auto& c : { Case { "trusted folder", true, true, true, true }, Case { "untrusted", false, true, true, false },
             Case { "a file", true, false, true, false }, Case { "missing", true, true, false, false } }) {
        SCOPED_TRACE(c.name);
        AppModelSessionFixture f;
        auto last = f.scratch / "last";
        // Puts a folder, a plain file, or nothing at the path, as the case says.
        if (c.exists && c.folder)
            fs::create_directories(last);
        if (c.exists && !c.folder)
            writeText(last, "not a folder");
        if (c.trusted)
            TrustedFolders(f.defaults).trust(last);
        f.defaults->set("lastProject", JSONValue(last.string()));
        auto model = f.model();
        ASSERT_TRUE(complete([&](auto done) { model->launch(done); }));
        EXPECT_EQ(model->project(), c.reopened ? last : f.workspace);
        EXPECT_FALSE(model->pendingTrust()) << "launch never asks";
    }
}

// An untrusted folder stops at pendingTrust with no start. A refusal still starts a session,
// untrusted and not remembered, so the next open asks again. An acceptance is remembered, starts
// trusted and records the folder as lastProject.
TEST(AppModelSessions, UntrustedFolderAsksAndTheAnswerDecides)
{
    AppModelSessionFixture f;
    auto folder = f.folder("untrusted project");
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    EXPECT_EQ(model->pendingTrust(), folder);
    EXPECT_FALSE(model->session());
    EXPECT_TRUE(f.factory->requests().empty());

    ASSERT_TRUE(complete([&](auto done) { model->answerTrust(false, true, done); }));
    EXPECT_FALSE(model->pendingTrust());
    ASSERT_TRUE(model->session());
    EXPECT_FALSE(f.factory->requests().back().trustProject);
    EXPECT_FALSE(f.trusted(folder)) << "a refusal is never remembered";

    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    EXPECT_EQ(model->pendingTrust(), folder) << "asked again";
    ASSERT_TRUE(complete([&](auto done) { model->answerTrust(true, true, done); }));
    EXPECT_TRUE(f.trusted(folder));
    EXPECT_TRUE(f.factory->requests().back().trustProject);
    EXPECT_EQ(f.defaults->string("lastProject"), folder.string());
}

TEST(AppModelSessions, PathsWithSpacesAndOtherBytesSurviveARestart)
{
    AppModelSessionFixture f;
    // A name with blanks and bytes that are not text checks that nothing is lost on the way
    // through preferences.
    auto folder = f.folder("my project \xFF\xFE");
    TrustedFolders(f.defaults).trust(folder);
    std::string id;
    {
        auto model = f.model();
        ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
        ASSERT_TRUE(model->currentSessionID());
        EXPECT_EQ(model->project(), folder);
        model->togglePinned(*model->currentSessionID());
        model->toggleCollapsed(folder);
        id = *model->currentSessionID();
    }
    // lastProject is stored as a file URL string.
    auto stored = f.defaults->string("lastProject").value();
    EXPECT_TRUE(stored.starts_with("file://")) << "stored without losing a byte";

    // Reloading preferences from the file and building a new model acts as a restart. Recent
    // projects, collapsed groups and pins come back from disk.
    f.defaults = PreferencesStore::file(f.preferencesFile);
    auto model = f.model();
    EXPECT_EQ(model->recentProjects(), std::vector<fs::path> { folder });
    EXPECT_TRUE(model->collapsedProjects().contains(folder.string()));
    EXPECT_TRUE(model->isPinned(id));
    ASSERT_TRUE(complete([&](auto done) { model->launch(done); }));
    EXPECT_EQ(model->project(), folder);
    ASSERT_GE(model->sidebarGroups().size(), 2u);
    // The sidebar name is display text, so the two odd bytes come out as other bytes there.
    // project() above still matches the folder exactly.
    EXPECT_EQ(model->sidebarGroups()[1].name, "my project \xEF\xBF\xBD\xEF\xBF\xBD");
}

// A trusted path that is a file or is missing still becomes the project, but nothing starts.
// startError ends with a message that says which of the two it was.
TEST(AppModelSessions, AFileOrAMissingFolderFailsToStart)
{
    AppModelSessionFixture f;
    auto file = f.scratch / "plain file";
    writeText(file, "x");
    auto missing = f.scratch / "missing";
    for (const auto& folder : { file, missing }) {
        SCOPED_TRACE(folder.string());
        TrustedFolders(f.defaults).trust(folder);
        auto model = f.model();
        ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
        EXPECT_EQ(model->project(), folder);
        EXPECT_FALSE(model->session());
        EXPECT_TRUE(model->startError());
        EXPECT_TRUE(model->startError()->ends_with(folder == file ? "não é uma pasta." : "não existe."));
    }
}

// openSession passes the stored id as resume, clears its unread mark and lists it with its first
// message as the title. An id with no stored conversation gets the default title.
TEST(AppModelSessions, ResumeAStoredConversationAndListIt)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto stored = f.storedSession(folder, "Olá de antes");
    auto model = f.model();
    model->setUnread(stored, true);
    ASSERT_TRUE(complete([&](auto done) { model->openSession(stored, folder, done); }));
    EXPECT_EQ(model->currentSessionID(), stored);
    EXPECT_FALSE(model->isUnread(stored));
    EXPECT_EQ(f.factory->requests().back().resume, stored);
    EXPECT_EQ(ids(model->sessionList()), std::vector<std::string> { stored });
    EXPECT_EQ(model->sessionTitle(stored), "Olá de antes");
    EXPECT_EQ(model->sessionTitle("other"), "Nova conversa");
    // The session header reads the stored titles by id; an unknown id has none.
    auto titles = [&] { return model->property("sessionTitles").toMap(); };
    EXPECT_EQ(titles(), (QVariantMap { { QString::fromStdString(stored), QString::fromUtf8("Olá de antes") } }));
    auto block = std::find_if(model->sidebarGroups().begin(), model->sidebarGroups().end(),
        [](const ProjectGroup& g) { return g.name == "project"; });
    ASSERT_NE(block, model->sidebarGroups().end());
    EXPECT_TRUE(block->isCurrent);
    EXPECT_EQ(ids(block->sessions), std::vector<std::string> { stored });

    // Opening it again only marks it read.
    auto starts = f.factory->requests().size();
    ASSERT_TRUE(complete([&](auto done) { model->resumeSession(stored, done); }));
    EXPECT_EQ(f.factory->requests().size(), starts);

    // closeProject drops the project, session and list and signals the list change, so the titles
    // map empties. It keeps lastProject.
    QSignalSpy titlesChanged(model.get(), &AppModel::sessionListChanged);
    ASSERT_TRUE(complete([&](auto done) { model->closeProject(done); }));
    EXPECT_FALSE(model->project());
    EXPECT_FALSE(model->session());
    EXPECT_TRUE(model->sessionList().empty());
    EXPECT_GE(titlesChanged.count(), 1);
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_EQ(model->runningTerminalCommands(), 0);
    EXPECT_EQ(f.defaults->string("lastProject"), folder.string()) << "closing keeps the last project";
}

// Neighbours follow the list, ordered newest first by file time, so from b, +1 is the older a and
// -1 the newer c. Steps past either end, and a step of 0, give nothing instead of wrapping.
TEST(AppModelSessions, NeighbourConversationsDoNotWrap)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto a = f.storedSession(folder, "a");
    auto b = f.storedSession(folder, "b");
    auto c = f.storedSession(folder, "c");
    // Newest first by the file's time: c, b, a.
    fs::last_write_time(SessionStore(f.projects(), folder).fileURL(a), fs::file_time_type::clock::now() - std::chrono::hours(3));
    fs::last_write_time(SessionStore(f.projects(), folder).fileURL(b), fs::file_time_type::clock::now() - std::chrono::hours(2));
    auto model = f.model();
    // No project is open yet, so the list is empty and there is no neighbour.
    EXPECT_FALSE(model->neighborSessionID(1)) << "an empty list";
    ASSERT_TRUE(complete([&](auto done) { model->openSession(b, folder, done); }));
    ASSERT_EQ(ids(model->sessionList()), (std::vector<std::string> { c, b, a }));
    EXPECT_EQ(model->neighborSessionID(1), a);
    EXPECT_EQ(model->neighborSessionID(-1), c);
    EXPECT_FALSE(model->neighborSessionID(2));
    EXPECT_FALSE(model->neighborSessionID(-2));
    EXPECT_FALSE(model->neighborSessionID(0));
    // openNeighborSession uses the same step rule, so +1 from b opens a.
    ASSERT_TRUE(complete([&](auto done) { model->openNeighborSession(1, done); }));
    EXPECT_EQ(model->currentSessionID(), a);
}

// The open conversation is closed before its file is deleted, and its pin and section entry are
// removed. The main window then gets a new conversation in the same project.
TEST(AppModelSessions, DeletingTheOpenConversationShutsItDownFirst)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto stored = f.storedSession(folder, "Apagar");
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->openSession(stored, folder, done); }));
    model->togglePinned(stored);
    auto section = model->createSection("S", SidebarSection::Entry::make(stored, folder));
    // A QPointer, because the old view model may be deleted rather than only closed.
    QPointer<SessionViewModel> before(model->session());
    ASSERT_TRUE(complete([&](auto done) { model->deleteSession(stored, done); }));
    EXPECT_FALSE(fs::exists(SessionStore(f.projects(), folder).fileURL(stored)));
    EXPECT_TRUE(!before || before->isClosed()) << "the old session was shut down";
    EXPECT_FALSE(model->isPinned(stored));
    EXPECT_TRUE(model->sections()[0].sessions.empty());
    ASSERT_TRUE(model->currentSessionID());
    EXPECT_NE(model->currentSessionID(), stored) << "a new conversation in the same project";
    EXPECT_EQ(model->project(), folder);
    EXPECT_FALSE(model->sessionListError());
}

// In an untrusted folder, a remembered bypassPermissions or auto is lowered to the default mode,
// with a notice. plan is kept, a trusted folder keeps bypass, and an unknown stored name becomes
// default without a notice. In every case the stored preference keeps its value.
TEST(AppModelSessions, RememberedModeIsNeverARiskyOneInAnUntrustedFolder)
{
    struct Case {
        const char* stored;
        bool trust;
        PermissionMode expected;
        bool notice;
    };
    for (const auto& c : { Case { "bypassPermissions", false, PermissionMode::defaultMode, true },
             Case { "auto", false, PermissionMode::defaultMode, true },
             Case { "plan", false, PermissionMode::plan, false },
             Case { "bypassPermissions", true, PermissionMode::bypassPermissions, false },
             Case { "nonsense", true, PermissionMode::defaultMode, false } }) {
        SCOPED_TRACE(std::string(c.stored) + (c.trust ? " trusted" : " untrusted"));
        AppModelSessionFixture f;
        auto folder = f.folder("project");
        f.defaults->set("permissionMode", JSONValue(c.stored));
        auto model = f.model();
        ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
        ASSERT_TRUE(complete([&](auto done) { model->answerTrust(c.trust, false, done); }));
        ASSERT_TRUE(model->session());
        EXPECT_EQ(model->session()->driver()->currentPermissionMode(), c.expected);
        // The view model learns the mode after the driver does, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return model->session()->permissionMode() == c.expected; }));
        EXPECT_EQ(model->permissionModeNotice().has_value(), c.notice);
        EXPECT_EQ(f.defaults->string("permissionMode"), c.stored) << "the stored choice stays for trusted folders";
    }
}

// A mode changed in a detached window is written to preferences asynchronously, and the next
// session started in the main window uses it.
TEST(AppModelSessions, AModeChangeInAnySessionIsTheNextSessionsMode)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto stored = f.storedSession(folder, "Janela");
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->detach(stored, folder, [done](auto) { done(); }); }));
    model->detached().at(stored).session->changeMode(PermissionMode::acceptEdits);
    ASSERT_TRUE(waitUntil([&] { return f.defaults->string("permissionMode") == "acceptEdits"; }));
    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    EXPECT_EQ(model->session()->driver()->currentPermissionMode(), PermissionMode::acceptEdits);
}

// detach hands the live view model to detached() under its id and answers with that id. It then
// starts a new conversation in the main window, leaving the moved session open.
TEST(AppModelSessions, DetachMovesTheOpenSessionAndStartsAnother)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    auto id = *model->currentSessionID();
    auto* moved = model->session();
    std::optional<std::string> answer;
    ASSERT_TRUE(complete([&](auto done) { model->detach(id, folder, [&, done](auto opened) { answer = opened; done(); }); }));
    EXPECT_EQ(answer, id);
    ASSERT_TRUE(model->detached().contains(id));
    EXPECT_EQ(model->detached().at(id).session.get(), moved);
    EXPECT_FALSE(moved->isClosed());
    ASSERT_TRUE(model->currentSessionID());
    EXPECT_NE(*model->currentSessionID(), id);

    // Asked again: the window comes to the front, nothing starts.
    auto starts = f.factory->requests().size();
    // A second detach for the same id only sets windowToShow, and no engine starts.
    ASSERT_TRUE(complete([&](auto done) { model->detach(id, folder, [done](auto) { done(); }); }));
    EXPECT_EQ(model->windowToShow(), id);
    EXPECT_EQ(f.factory->requests().size(), starts);

    // closeDetached removes the entry and closes the session.
    ASSERT_TRUE(complete([&](auto done) { model->closeDetached(id, done); }));
    EXPECT_TRUE(model->detached().empty());
    EXPECT_TRUE(moved->isClosed());
}

// Detaching a conversation of an untrusted folder answers nullopt and starts nothing. answer
// starts as "unset", so a nullopt proves the callback ran.
TEST(AppModelSessions, DetachAnotherConversationNeedsATrustedFolder)
{
    AppModelSessionFixture f;
    auto trusted = f.folder("trusted");
    auto untrusted = f.folder("untrusted");
    TrustedFolders(f.defaults).trust(trusted);
    auto kept = f.storedSession(trusted, "Janela");
    auto refused = f.storedSession(untrusted, "Não");
    auto model = f.model();
    std::optional<std::string> answer = "unset";
    ASSERT_TRUE(complete([&](auto done) { model->detach(refused, untrusted, [&, done](auto a) { answer = a; done(); }); }));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(f.factory->requests().empty());

    // In a trusted folder the detached engine resumes the conversation with trust, and the main
    // window stays without a session.
    ASSERT_TRUE(complete([&](auto done) { model->detach(kept, trusted, [&, done](auto a) { answer = a; done(); }); }));
    EXPECT_EQ(answer, kept);
    EXPECT_EQ(f.factory->requests().back().resume, kept);
    EXPECT_TRUE(f.factory->requests().back().trustProject);
    EXPECT_FALSE(model->session()) << "the main window is untouched";

    // Deleting it closes its window first.
    ASSERT_TRUE(complete([&](auto done) { model->deleteSession(kept, trusted, done); }));
    EXPECT_TRUE(model->detached().empty());
    EXPECT_FALSE(fs::exists(SessionStore(f.projects(), trusted).fileURL(kept)));
}

// A start blocked on an approval inside the factory exposes it as detachingApproval, naming the
// conversation and the tool.
TEST(AppModelSessions, AnApprovalAskedWhileADetachedSessionStartsReachesTheAskingWindow)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto kept = f.storedSession(folder, "Janela");
    std::atomic<bool> allowed { false };
    f.factory->beforeStart = [&](const SessionHostFactory::Request& request) {
        allowed = request.approvals->request(ToolCall { "MCP server", "tools", false },
            PermissionDecision(PermissionBehavior::ask, "Iniciar?", false));
    };
    auto model = f.model();
    std::optional<std::string> answer;
    bool finished = false;
    model->detach(kept, folder, [&](auto a) {
        answer = a;
        finished = true;
    });
    ASSERT_TRUE(waitUntil([&] { return model->detachingApproval().has_value(); }));
    EXPECT_EQ(model->detachingApproval()->sessionID, kept);
    EXPECT_EQ(model->detachingApproval()->request.tool, "MCP server");

    // A second request for the same conversation never starts a second engine.
    std::optional<std::string> second = "unset";
    // While the first start is under way, this callback runs at once with nullopt.
    model->detach(kept, folder, [&](auto a) { second = a; });
    EXPECT_FALSE(second);

    // Allowing returns true to the request inside the worker, which then finishes the start and
    // answers with the id. Only one factory request is ever made.
    model->resolveDetachingApproval(true);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(allowed);
    EXPECT_EQ(answer, kept);
    EXPECT_FALSE(model->detachingApproval());
    EXPECT_EQ(f.factory->requests().size(), 1u);
}

// The first start is held at the gate on its worker while the second opens and completes. When the
// gate opens the first start finishes but is not shown, and both requests were made.
TEST(AppModelSessions, ANewerStartWinsOverAnOlderOneStillStarting)
{
    AppModelSessionFixture f;
    auto first = f.folder("first");
    auto second = f.folder("second");
    TrustedFolders(f.defaults).trust(first);
    TrustedFolders(f.defaults).trust(second);
    Gate gate;
    // Only the first folder waits, so the second start runs straight through.
    f.factory->beforeStart = [&](const SessionHostFactory::Request& request) {
        if (request.project == first)
            gate.wait();
    };
    auto model = f.model();
    bool firstDone = false;
    model->openProject(first, [&] { firstDone = true; });
    // Waits until the first start is held inside the factory.
    ASSERT_TRUE(waitUntil([&] { return gate.arrived(); }));
    ASSERT_TRUE(complete([&](auto done) { model->openProject(second, done); }));
    EXPECT_EQ(model->project(), second);
    auto shown = model->currentSessionID();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    EXPECT_EQ(model->project(), second);
    EXPECT_EQ(model->currentSessionID(), shown) << "the older start threw its session away";
    EXPECT_EQ(f.factory->requests().size(), 2u);
}

// openSession in an untrusted folder waits for trust with a resume pending. Opening another folder
// replaces the question, and answering it starts b without the stale resume.
TEST(AppModelSessions, AStaleResumeIsNotCarriedToAnotherFolder)
{
    AppModelSessionFixture f;
    auto a = f.folder("a");
    auto b = f.folder("b");
    auto stored = f.storedSession(a, "Em A");
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->openSession(stored, a, done); }));
    EXPECT_EQ(model->pendingTrust(), a);
    ASSERT_TRUE(complete([&](auto done) { model->openProject(b, done); }));
    EXPECT_EQ(model->pendingTrust(), b);
    ASSERT_TRUE(complete([&](auto done) { model->answerTrust(true, false, done); }));
    EXPECT_EQ(model->project(), b);
    EXPECT_FALSE(f.factory->requests().back().resume) << "b starts a new conversation";
}

// With requiresAccount set and no stored session, the setup screen shows without a message and
// nothing starts.
TEST(AppModelSessions, SetupScreenWithoutAccountOrReadiness)
{
    AppModelSessionFixture f;
    auto deps = f.dependencies(f.factory);
    deps.requiresAccount = true;
    AppModel model(deps);
    ASSERT_TRUE(complete([&](auto done) { model.openWorkspace(done); }));
    EXPECT_TRUE(model.needsSetup());
    EXPECT_FALSE(model.startError()) << "no account: the setup screen without a message";
    EXPECT_TRUE(f.factory->requests().empty());

    // Storing a session secret counts as signed in. With the provider key gone the start fails
    // with the key message and setup stays on.
    f.secrets->write("session", "zephra-session");
    f.secrets->remove("api-key.anthropic");
    ASSERT_TRUE(complete([&](auto done) { model.openWorkspace(done); }));
    EXPECT_EQ(model.startError(), "Adicione sua chave de API da Anthropic nos Ajustes.");
    EXPECT_TRUE(model.needsSetup());

    // With the key back a new session starts and setup ends. signedOut then brings setup back and
    // drops the session.
    f.secrets->write("test-key", "api-key.anthropic");
    ASSERT_TRUE(complete([&](auto done) { model.newSession(done); }));
    EXPECT_FALSE(model.needsSetup());
    EXPECT_TRUE(model.session());
    ASSERT_TRUE(complete([&](auto done) { model.signedOut(done); }));
    EXPECT_TRUE(model.needsSetup());
    EXPECT_FALSE(model.session());
}

// MARK: - With a turn running

namespace {

namespace stand_in = zephra::testing::anthropic;

// Wraps the pieces as one streamed text block.
ScriptedReply textReply(std::vector<std::string> pieces)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text(std::move(pieces)) };
    return stand_in::streamed(reply);
}

// A turn that stops at an approval: it runs until the test answers it.
void scriptWrite(StandInServer& server, const fs::path& file)
{
    // The first queued reply asks for the Write tool and stops for tool use, so the engine asks
    // for approval. The second is the text that follows the tool's result, so the order of the
    // queue matters.
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::toolUse("w1", "Write",
        JSONValue::object({ { "file_path", file.string() }, { "content", "um\n" } })) };
    reply.stopReason = "tool_use";
    server.enqueue(stand_in::messagesPath, stand_in::streamed(reply));
    server.enqueue(stand_in::messagesPath, textReply({ "Feito." }));
}

// True once the session is running with an approval pending, the point where these tests act.
bool waitingForApproval(SessionViewModel* session)
{
    return waitUntil([&] { return session->isRunning() && session->pendingApproval().has_value(); });
}

} // namespace

// Switching folders while a turn runs calls confirmInterrupt with a proceed callback and changes
// nothing until it is called. Proceeding retries the switch without asking again, closes the old
// session and leaves the unapproved file unwritten.
TEST(AppModelSessions, SwitchingWhileATurnRunsAsksFirstAndOnlyOnce)
{
    AppModelSessionFixture f;
    auto a = f.folder("a");
    auto b = f.folder("b");
    TrustedFolders(f.defaults).trust(a);
    TrustedFolders(f.defaults).trust(b);
    auto model = f.model();
    std::vector<std::function<void()>> asked;
    // Keeps each proceed callback instead of answering, so the test decides when the switch goes
    // ahead.
    model->confirmInterrupt = [&](std::function<void()> proceed) { asked.push_back(std::move(proceed)); };
    ASSERT_TRUE(complete([&](auto done) { model->openProject(a, done); }));
    QPointer<SessionViewModel> running(model->session());
    scriptWrite(f.server, a / "file.txt");
    running->submit("Escreva");
    ASSERT_TRUE(waitingForApproval(running));

    auto starts = f.factory->requests().size();
    ASSERT_TRUE(complete([&](auto done) { model->openProject(b, done); }));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(model->project(), a) << "nothing changes before the answer";
    EXPECT_TRUE(running->isRunning());
    EXPECT_EQ(f.factory->requests().size(), starts);

    auto before = model->currentSessionID();
    // Calling the kept callback lets the switch go ahead.
    asked.front()();
    ASSERT_TRUE(waitUntil([&] {
        return model->project() == b && model->currentSessionID().has_value() && model->currentSessionID() != before;
    }));
    EXPECT_EQ(asked.size(), 1u) << "the confirmed retry does not ask again";
    EXPECT_TRUE(!running || running->isClosed());
    EXPECT_FALSE(fs::exists(a / "file.txt")) << "the stopped turn wrote nothing";
}

// Detaching a running session keeps its turn going. A new session in the main window then asks
// nothing, and the detached session writes the file once its own approval is given.
TEST(AppModelSessions, ADetachedSessionKeepsItsTurnAndAnswersItsOwnApproval)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto model = f.model();
    int asked = 0;
    model->confirmInterrupt = [&](std::function<void()>) { ++asked; };
    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    auto id = *model->currentSessionID();
    auto* running = model->session();
    scriptWrite(f.server, folder / "file.txt");
    running->submit("Escreva");
    ASSERT_TRUE(waitingForApproval(running));

    ASSERT_TRUE(complete([&](auto done) { model->detach(id, folder, [done](auto) { done(); }); }));
    ASSERT_TRUE(model->detached().contains(id));
    EXPECT_TRUE(running->isRunning()) << "moving it never stops it";
    EXPECT_NE(model->session(), running);

    // A turn in a detached window never makes the main window ask.
    ASSERT_TRUE(complete([&](auto done) { model->newSession(done); }));
    EXPECT_EQ(asked, 0);

    running->resolveApproval(true, ApprovalScope::once);
    ASSERT_TRUE(waitUntil([&] { return !running->isRunning(); }));
    EXPECT_EQ(readText(folder / "file.txt"), "um\n");
    EXPECT_FALSE(running->isClosed());
}

// settingsSaved during a turn only marks settingsApplyPending and keeps the session. When the turn
// ends, the model restarts the same conversation, resuming its id, with the newly saved model.
TEST(AppModelSessions, SettingsSavedDuringATurnApplyWhenItEnds)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    auto id = *model->currentSessionID();
    auto* running = model->session();
    scriptWrite(f.server, folder / "file.txt");
    running->submit("Escreva");
    ASSERT_TRUE(waitingForApproval(running));

    ProviderSettingsStore(f.defaults, f.secrets)
        .save({ CLIProvider::anthropic, "claude-opus-4-1", f.server.baseURL() });
    ASSERT_TRUE(complete([&](auto done) { model->settingsSaved(done); }));
    EXPECT_TRUE(model->settingsApplyPending());
    EXPECT_EQ(model->session(), running);

    running->resolveApproval(true, ApprovalScope::once);
    ASSERT_TRUE(waitUntil([&] { return !model->settingsApplyPending() && model->session() != running
                                    && model->currentSessionID().has_value(); }));
    EXPECT_EQ(model->currentSessionID(), id) << "the same conversation, on the new settings";
    EXPECT_EQ(f.factory->requests().back().settings.model, "claude-opus-4-1");
    EXPECT_EQ(f.factory->requests().back().resume, id);
}

// Deleting during a turn stops the turn first, so the deletion succeeds and the unapproved write
// never happens.
TEST(AppModelSessions, DeletingTheOpenConversationStopsItsTurnFirst)
{
    AppModelSessionFixture f;
    auto folder = f.folder("project");
    TrustedFolders(f.defaults).trust(folder);
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->openProject(folder, done); }));
    auto id = *model->currentSessionID();
    QPointer<SessionViewModel> running(model->session());
    scriptWrite(f.server, folder / "file.txt");
    running->submit("Escreva");
    ASSERT_TRUE(waitingForApproval(running));
    ASSERT_TRUE(fs::exists(SessionStore(f.projects(), folder).fileURL(id)));

    ASSERT_TRUE(complete([&](auto done) { model->deleteSession(id, done); }));
    EXPECT_FALSE(model->sessionListError()) << "the engine refuses a deletion while its turn runs";
    EXPECT_FALSE(fs::exists(SessionStore(f.projects(), folder).fileURL(id)));
    ASSERT_TRUE(waitUntil([&] { return model->currentSessionID().has_value(); }));
    EXPECT_NE(model->currentSessionID(), id);
    EXPECT_FALSE(fs::exists(folder / "file.txt"));
}

// An approval raised while the main session starts is exposed as startupApproval until answered.
// Allowing it returns true to the request and lets the start finish.
TEST(AppModelSessions, AnApprovalAskedWhileTheMainSessionStartsIsShownAndAnswered)
{
    AppModelSessionFixture f;
    std::atomic<bool> allowed { false };
    f.factory->beforeStart = [&](const SessionHostFactory::Request& request) {
        allowed = request.approvals->request(ToolCall { "MCP server", "tools", false },
            PermissionDecision(PermissionBehavior::ask, "Iniciar?", false));
    };
    auto model = f.model();
    bool finished = false;
    model->openWorkspace([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return model->startupApproval().has_value(); }));
    EXPECT_EQ(model->startupApproval()->detail, "tools");
    model->resolveStartupApproval(true);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(allowed);
    EXPECT_FALSE(model->startupApproval());
    EXPECT_TRUE(model->session());
    model->resolveStartupApproval(false); // nothing under way: nothing happens
}

// Sessions of a project that is not open come from the catalog once refreshSidebar has read
// recentProjects.
TEST(AppModelSessions, HousekeepingOfAnotherProjectGoesThroughTheCatalog)
{
    AppModelSessionFixture f;
    auto other = f.folder("other");
    TrustedFolders(f.defaults).trust(other);
    auto kept = f.storedSession(other, "Original");
    auto gone = f.storedSession(other, "Apagar");
    f.defaults->set("recentProjects", JSONValue::array({ JSONValue(other.string()) }));
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->refreshSidebar(std::nullopt, done); }));
    ASSERT_EQ(model->sessions(other).size(), 2u);

    // The search keeps folded titles between keystrokes: a renamed session is
    // found by its new title and no longer by its old one.
    auto found = [&](std::string query) {
        // Sets the query and reads back every session id shown. Matching ignores case, as ORIGINAL
        // finds Original.
        model->setSidebarQuery(std::move(query));
        std::vector<std::string> ids;
        for (const auto& group : model->sidebarGroups()) {
            for (const auto& summary : group.sessions)
                ids.push_back(summary.id);
        }
        return ids;
    };
    EXPECT_EQ(found("ORIGINAL"), std::vector<std::string> { kept });
    // Renaming updates the folded titles kept for search, so the old title stops matching.
    ASSERT_TRUE(complete([&](auto done) { model->renameSession(kept, other, "Renomeada", done); }));
    EXPECT_FALSE(model->sessionListError());
    EXPECT_EQ(found("original"), std::vector<std::string> {});
    EXPECT_EQ(found("renomeada"), std::vector<std::string> { kept });
    model->setSidebarQuery("");
    // An id holding a path segment is refused, and the refusal shows in sessionListError.
    ASSERT_TRUE(complete([&](auto done) { model->renameSession("../x", other, "Nada", done); }));
    EXPECT_EQ(model->sessionListError(), "Essa não é uma sessão válida.");

    model->setUnread(gone, true);
    // The first entry names no stored session. The error shown follows the last entry, which
    // succeeds, and the deleted session loses its unread mark.
    ASSERT_TRUE(complete([&](auto done) {
        model->deleteSessions({ SidebarSection::Entry::make("missing", other), SidebarSection::Entry::make(gone, other) }, done);
    }));
    EXPECT_FALSE(model->sessionListError()) << "the last deletion went through";
    EXPECT_FALSE(model->isUnread(gone));
    EXPECT_EQ(model->sessions(other).size(), 1u);

    // Forking opens the copy as the current conversation in that project, titled after the renamed
    // original with a suffix.
    ASSERT_TRUE(complete([&](auto done) { model->forkSession(kept, other, done); }));
    ASSERT_TRUE(model->currentSessionID());
    EXPECT_NE(model->currentSessionID(), kept);
    EXPECT_EQ(model->project(), other);
    EXPECT_EQ(model->sessionTitle(*model->currentSessionID()), "Renomeada (bifurcada)");
}

// answerClaudeSkills writes the answer into settings.json under the fixture's home. When that file
// holds JSON that is not an object, the answer fails and claudeSkillsError carries the reason.
TEST(AppModelSessions, SkillsAnswerIsWrittenOrItsFailureShown)
{
    AppModelSessionFixture f;
    auto model = f.model();
    ASSERT_TRUE(complete([&](auto done) { model->answerClaudeSkills(false, done); }));
    EXPECT_FALSE(model->claudeSkillsError());
    auto settings = JSONValue::parse(readText(f.home / ".zephra" / "settings.json"));
    EXPECT_EQ(settings["claudePluginSkills"], JSONValue(false));

    writeText(f.home / ".zephra" / "settings.json", "[1]");
    ASSERT_TRUE(complete([&](auto done) { model->answerClaudeSkills(true, done); }));
    ASSERT_TRUE(model->claudeSkillsError());
    EXPECT_NE(model->claudeSkillsError()->find("não é um JSON de objeto válido"), std::string::npos);
}

// useZephraAccount switches the provider and keeps the base URL. The model stays if it is offered,
// or if there is no list or an empty one. Otherwise the list's default is used if offered, else
// the list's first model.
TEST(AppModelSessions, UsingTheServiceAccountChoosesAnOfferedModel)
{
    struct Case {
        const char* name;
        std::optional<ZephraModelList> models;
        std::string expected;
    };
    std::vector<Case> cases {
        { "no list keeps the model", std::nullopt, "claude-sonnet-4-5" },
        { "offered", ZephraModelList { { { "x" }, { "claude-sonnet-4-5" } }, "x" }, "claude-sonnet-4-5" },
        { "the default", ZephraModelList { { { "x" }, { "y" } }, "y" }, "y" },
        { "the first", ZephraModelList { { { "x" }, { "y" } }, "z" }, "x" },
        { "empty list", ZephraModelList {}, "claude-sonnet-4-5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppModelSessionFixture f;
        auto model = f.model();
        ASSERT_TRUE(complete([&](auto done) { model->useZephraAccount(c.models, done); }));
        auto saved = ProviderSettingsStore(f.defaults, f.secrets).load();
        EXPECT_EQ(saved.provider, CLIProvider::zephra);
        EXPECT_EQ(saved.model, c.expected);
        EXPECT_EQ(saved.baseURL, f.server.baseURL()) << "the earlier base URL stays";
    }
}
