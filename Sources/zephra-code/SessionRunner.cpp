/*
 * Runs one command-line session, either as a single printed reply or as an interactive loop.
 * prepare collects the options, environment, folders, provider factory and any session to resume
 * into a Session. configuration turns that Session and a mode's approval callbacks into an
 * EngineConfiguration, and startEngine starts the engine and records its session id for the
 * gateway. runPrint sends one prompt and refuses every approval, while runInteractive reads
 * prompts, asks the user on the console and answers some slash commands itself. TurnControl,
 * driven by InterruptWatcher and the Escape key, decides whether a signal cancels the running turn
 * or ends the program; RetryNotes sends retry notices to whichever console is attached.
 */
#include "zephra-code/SessionRunner.h"

#include "ZephraCodeKit/Agent/ModelSelection.h"
#include "ZephraCodeKit/Engine/CodeEngine.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"
#include "ZephraCodeKit/MCP/MCPConfig.h"
#include "ZephraCodeKit/MCP/MCPHTTPConnector.h"
#include "ZephraCodeKit/Permissions/PermissionSuggestion.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraCodeKit/Settings/SettingsFiles.h"
#include "ZephraModelKit/ModelAliases.h"
#include "ZephraModelKit/Support/ProcessEnvironment.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"
#include "zephra-code/ApprovalPreview.h"
#include "zephra-code/CommandLine.h"
#include "zephra-code/Console.h"
#include "zephra-code/EventRenderer.h"
#include "zephra-code/InterruptWatcher.h"
#include "zephra-code/ProviderSetup.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zephra {

namespace {

// Error texts carry outside text too (a provider's message, a file name).
void errorLine(const std::string& text)
{
    // Checked once per process. On a terminal the text goes through VisibleText's terminal
    // filtering; otherwise it is written unchanged. The flush makes the line appear at once.
    static const bool terminal = ::isatty(2) == 1;
    std::string line = "zephra-code: " + (terminal ? VisibleText::shown(text, VisibleText::terminal) : text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}


std::string describeCall(const ToolCall& call)
{
    // A call to tool "Bash" with primary "ls" reads "Bash (ls)"; without a primary value it is
    // just the tool name.
    return call.tool + (call.primary ? " (" + *call.primary + ")" : std::string());
}

int exitStatus(const AgentStopReason& reason)
{
    // Every stop reason other than completed or cancelled maps to the failure status.
    switch (reason.kind) {
    case AgentStopReason::Kind::completed:
        return CommandLine::completed;
    case AgentStopReason::Kind::cancelled:
        return CommandLine::interrupted;
    default:
        return CommandLine::failed;
    }
}

// The running turn of a session, which Ctrl-C cancels: the first press stops
// the turn, a second one before it has ended leaves the program.
class TurnControl {
public:
    // Returns the token of a new turn.
    std::stop_token begin()
    {
        std::scoped_lock lock(m_mutex);
        // A new stop_source for each turn, because a source that has had a stop requested stays
        // stopped and would cancel every later turn at once.
        m_stop = std::stop_source();
        m_running = true;
        m_cancelled = false;
        return m_stop.get_token();
    }
    void end()
    {
        std::scoped_lock lock(m_mutex);
        m_running = false;
    }
    void cancel()
    {
        std::scoped_lock lock(m_mutex);
        m_cancelled = true;
        m_stop.request_stop();
    }
    // A signal: SIGINT cancels the turn, or leaves when pressed again or when
    // no turn runs; SIGTERM and SIGHUP leave.
    void interrupt(int signal)
    {
        std::scoped_lock lock(m_mutex);
        // Only a SIGINT during a running turn that has not yet been cancelled just cancels it. A
        // second SIGINT in that turn, a SIGINT between turns, or any other signal means leaving.
        // Leaving stops both the turn token and the leave token, so a running turn, an engine
        // start and a pending line read all return.
        if (signal == SIGINT && m_running && !m_cancelled) {
            m_cancelled = true;
            m_stop.request_stop();
            return;
        }
        m_leave = true;
        // The first signal that causes leaving is kept, so later signals do not change the exit
        // status.
        if (m_leaveSignal == 0)
            m_leaveSignal = signal;
        m_stop.request_stop();
        m_leaveSource.request_stop();
    }
    bool leaving() const { return m_leaveSource.stop_requested(); }
    // The status of a program that leaves because of a signal: 128 plus its
    // number, as a shell reports it (Ctrl-C 130, SIGTERM 143).
    int leaveStatus() const
    {
        std::scoped_lock lock(m_mutex);
        // With no recorded signal the status falls back to SIGINT, so 128 + 2 = 130.
        return 128 + (m_leaveSignal ? m_leaveSignal : SIGINT);
    }
    std::stop_token leaveToken() const { return m_leaveSource.get_token(); }
    bool wasInterrupted() const
    {
        std::scoped_lock lock(m_mutex);
        // m_cancelled is set by cancel() too, so a turn stopped by Escape or by an interrupted
        // approval also counts as interrupted until the next begin().
        return m_cancelled || m_leave;
    }

private:
    mutable std::mutex m_mutex;
    std::stop_source m_stop;
    std::stop_source m_leaveSource;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_leave = false;
    int m_leaveSignal = 0;
};

// The engine leaves an untrusted folder's settings, hooks and MCP servers
// out without a word; the user should know why they do nothing.
void noteUntrustedProjectSettings(const std::filesystem::path& home, const std::filesystem::path& project)
{
    // Any project or local settings layer, or a .mcp.json file in the folder, triggers the note.
    // The error_code makes an unreadable path count as no file rather than throw.
    auto files = SettingsFiles::read(home, project);
    bool projectLayer = std::any_of(files.layers.begin(), files.layers.end(),
        [](const SettingsLayer& layer) { return layer.scope == SettingsScope::project || layer.scope == SettingsScope::local; });
    std::error_code error;
    if (projectLayer || std::filesystem::exists(project / ".mcp.json", error))
        errorLine("note: this folder's settings, hooks and MCP servers are not used until you trust it (--trust)");
}

// Whether, after this event, the turn waits for the model (and not for a
// tool or the user).
std::optional<bool> waitsForModelAfter(const AgentEvent& event)
{
    // Events of any other kind give no answer, and the caller leaves the waiting state as it was.
    if (std::holds_alternative<AgentEvent::ToolResult>(event.value) || std::holds_alternative<AgentEvent::Thinking>(event.value))
        return true;
    if (std::holds_alternative<AgentEvent::Text>(event.value) || std::holds_alternative<AgentEvent::ToolUse>(event.value)
        || std::holds_alternative<AgentEvent::Finished>(event.value))
        return false;
    return std::nullopt;
}

// Turns retries into progress lines of the console that is current.
class RetryNotes {
public:
    void attach(Console* console)
    {
        std::scoped_lock lock(m_mutex);
        m_console = console;
    }
    RetryingProvider::RetryObserver observer()
    {
        // The mutex orders attach against reporting, so a retry reported after the console is
        // detached prints nothing.
        return [this](const RetryingProvider::Retry& retry) {
            std::scoped_lock lock(m_mutex);
            if (!m_console)
                return;
            char delay[32];
            // Delays below one second show as 1, and others are rounded: 2.6 s shows as "3".
            std::snprintf(delay, sizeof delay, "%.0f", std::max(retry.delay, 1.0));
            m_console->progressNote("retrying in " + std::string(delay) + " s (attempt " + std::to_string(retry.nextAttempt)
                + " of " + std::to_string(retry.maxAttempts) + "): " + retry.reason);
        };
    }

private:
    std::mutex m_mutex;
    Console* m_console = nullptr;
};

struct Session {
    CLIOptions options;
    std::map<std::string, std::string> environment;
    std::filesystem::path home;
    std::filesystem::path project;
    std::filesystem::path dataDirectory;
    std::shared_ptr<ModelSelection> selection;
    std::shared_ptr<SessionIdentity> identity = std::make_shared<SessionIdentity>();
    ProviderSetup::Factory providers;
    std::optional<std::string> resume;
    std::shared_ptr<RetryNotes> retryNotes = std::make_shared<RetryNotes>();
};

// Everything but the terminal: provider, folders and the session to resume.
// Returns an exit status when the session cannot start.
std::variant<Session, int> prepare(const CLIOptions& options)
{
    // Steps run in order, and the first failure returns its exit status. If the current folder
    // cannot be read the result is failed. A provider setup error gives usage or failed as its
    // kind says. A --continue with no earlier session gives failed.
    Session session;
    session.options = options;
    session.environment = currentEnvironment();
    session.home = CommandLine::homeDirectory();
    std::error_code error;
    session.project = std::filesystem::current_path(error);
    if (error) {
        errorLine("the current folder cannot be read: " + error.message());
        return CommandLine::failed;
    }
    session.dataDirectory = session.home / ".zephra";
    if (!options.trustProject)
        noteUntrustedProjectSettings(session.home, session.project);
    try {
        session.providers = ProviderSetup::make(options, session.environment, HTTPClient::shared(), session.identity,
            session.retryNotes->observer());
    } catch (const ProviderSetupError& failure) {
        errorLine(failure.what());
        return failure.isUsageError() ? CommandLine::usageError : CommandLine::failed;
    }
    session.selection = std::make_shared<ModelSelection>(ModelAliases::resolve(options.model));
    session.resume = options.resumeSessionID;
    // An explicit --resume id is set on the identity at once, so a gateway provider built while
    // the engine starts already sends it; startEngine later replaces it with the engine's own id.
    if (session.resume)
        session.identity->set(*session.resume);
    // --continue overrides any --resume id with the latest stored session of this folder. The
    // identity is left for startEngine to set in this case.
    if (options.continueLatest) {
        SessionStore store(session.dataDirectory / "projects", session.project);
        session.resume = store.latestID();
        if (!session.resume) {
            errorLine("there is no earlier session in this folder to continue");
            return CommandLine::failed;
        }
    }
    return session;
}

EngineConfiguration configuration(const Session& session, AgentLoop::Approver approver,
    EngineConfiguration::ServerApprover approveServer)
{
    EngineConfiguration::Arguments arguments;
    arguments.projectDirectory = session.project;
    arguments.homeDirectory = session.home;
    arguments.dataDirectory = session.dataDirectory;
    arguments.modelName = session.selection->name();
    // The same context window applies to every model, since contextWindowFor answers nothing for
    // any name.
    arguments.contextWindow = 200000;
    arguments.contextWindowFor = [](const std::string&) -> std::optional<std::int64_t> { return std::nullopt; };
    arguments.compactionCeiling = 300000;
    arguments.permissionMode = session.options.permissionMode;
    arguments.trustProject = session.options.trustProject;
    // Nothing here runs due prompts between turns.
    arguments.schedulerEnabled = false;
    auto providers = session.providers;
    auto selection = session.selection;
    // A request without a model is the main agent's. It reads the current selection at each call,
    // so a /model change takes effect on the next request. An explicit model is resolved through
    // the aliases and built with main set to false.
    arguments.providerFactory = [providers, selection](const std::optional<std::string>& model) {
        return providers(ModelAliases::resolve(model ? *model : selection->name()), !model);
    };
    arguments.modelSelection = session.selection;
    // The same secret store object backs both the MCP credential store and the remote connector.
    auto secrets = SystemSecretStore::make();
    arguments.mcpCredentialStore = secrets;
    arguments.mcpURLSession = HTTPClient::shared();
    arguments.approver = std::move(approver);
    arguments.approveMCPServer = std::move(approveServer);
    if (session.options.maxTurns)
        arguments.maxTurns = static_cast<int>(std::min<std::int64_t>(*session.options.maxTurns, INT_MAX));
    EngineConfiguration result(std::move(arguments));
    result.mcpRemoteConnector = std::make_shared<MCPHTTPConnector>(secrets, HTTPClient::shared());
    return result;
}

std::shared_ptr<CodeEngine> startEngine(EngineConfiguration configuration, const Session& session, std::stop_token token)
{
    // Throws CancellationError if the token is stopped while the engine starts; both callers turn
    // that into the interrupted status.
    auto engine = CodeEngine::start(std::move(configuration), session.resume, token);
    // For a new session the id exists only now that the engine has started.
    session.identity->set(engine->sessionID());
    for (const std::string& note : engine->diagnostics())
        errorLine("note: " + note);
    return engine;
}

int runPrint(const Session& session)
{
    // If no prompt was given and standard input is not a terminal, all of it is read until end of
    // input or a read error, 64 KiB at a time. A terminal is never read.
    std::string prompt = session.options.prompt.value_or("");
    if (prompt.empty() && ::isatty(0) != 1) {
        // As other tools do: the prompt may come on standard input.
        char buffer[65536];
        for (ssize_t count; (count = ::read(0, buffer, sizeof buffer)) > 0;)
            prompt.append(buffer, static_cast<std::size_t>(count));
    }
    // A prompt made only of whitespace counts as no prompt and is a usage error.
    if (text::trimmingWhitespaceAndNewlines(prompt).empty()) {
        errorLine("-p needs a prompt: as its value, as words after the options, or on standard input");
        return CommandLine::usageError;
    }

    TurnControl control;
    InterruptWatcher watcher([&](int signal) { control.interrupt(signal); });
    // Print mode never asks: every call that needs approval is refused, and the reason goes to
    // standard error.
    auto approver = [](const ToolCall& call, const PermissionDecision&, std::stop_token) {
        errorLine("denied " + describeCall(call)
            + ": print mode cannot ask for approval; allow it with --permission-mode or a rule in ~/.zephra/settings.json");
        return false;
    };
    auto approveServer = [](const std::string& name, const MCPServerConfig&, std::stop_token) {
        errorLine("MCP server '" + name + "' not started: it needs approval, which print mode cannot ask (--trust trusts this folder)");
        return false;
    };
    std::shared_ptr<CodeEngine> engine;
    // The turn begins before the engine starts, so a first Ctrl-C during startup cancels the start
    // through this token, and the function returns the interrupted status.
    std::stop_token token = control.begin();
    try {
        engine = startEngine(configuration(session, approver, approveServer), session, token);
    } catch (const CancellationError&) {
        return CommandLine::interrupted;
    }

    // Standard input was read for the prompt, if at all; the console only
    // writes, and leaves the terminal's input as it is.
    Console console(-1, 1, std::nullopt);
    // The notes print on this console only while it exists; it is detached again before the
    // function returns and the console is destroyed.
    session.retryNotes->attach(&console);
    int status = CommandLine::failed;
    console.setWaiting(true);
    try {
        AgentResult result = engine->send(prompt, [&](const AgentEvent& event) {
            if (auto waiting = waitsForModelAfter(event))
                console.setWaiting(*waiting);
            console.print(EventRenderer::render(event));
        }, token);
        // An exception other than cancellation leaves status at failed, after its message is
        // printed.
        status = exitStatus(result.stopReason);
    } catch (const CancellationError&) {
        status = CommandLine::interrupted;
    } catch (const std::exception& failure) {
        console.setWaiting(false);
        console.endLine();
        errorLine(failure.what());
    }
    console.setWaiting(false);
    console.endLine();
    session.retryNotes->attach(nullptr);
    control.end();
    engine->shutdown();
    // A leaving signal wins over an interruption, which wins over the stop reason: a SIGTERM
    // during the turn gives 143 even if the reply completed.
    if (control.leaving())
        return control.leaveStatus();
    if (control.wasInterrupted())
        return CommandLine::interrupted;
    return status;
}

// Commands the command line answers itself; anything else starting with "/"
// goes to the session, which runs skills.
bool localCommand(const std::string& line, Console& console, CodeEngine& engine, bool& leave)
{
    std::string_view trimmed = text::trimmingWhitespace(line);
    std::string_view name = trimmed.substr(0, trimmed.find(' '));
    // The name runs to the first space and the rest, trimmed, is the argument: "/model  opus "
    // gives "/model" and "opus". Without a space the argument is empty.
    std::string_view argument = name.size() < trimmed.size() ? text::trimmingWhitespace(trimmed.substr(name.size())) : "";
    if (name == "/exit" || name == "/quit") {
        leave = true;
        return true;
    }
    if (name == "/help") {
        std::string text = "Keys: Enter sends; Alt-Enter or Ctrl-J starts a new line; a pasted block is one prompt;\n"
                           "      Esc or Ctrl-C stops a running reply.\n"
                           "Commands:\n"
                           "  /model [name]  show or change the model (sonnet, opus, haiku or a full model ID)\n"
                           "  /mode [mode]   show or change the permission mode (default, acceptEdits, plan, dontAsk,\n"
                           "                 bypassPermissions or auto)\n"
                           "  /help          show this list\n"
                           "  /exit, /quit   leave (so do Ctrl-D on an empty line and Ctrl-C twice)\n";
        // Skills reported by the engine are listed after the built-in commands, under a heading
        // that appears only when there is at least one.
        auto skills = engine.slashCommands();
        if (!skills.empty())
            text += "Skills:\n";
        for (const auto& skill : skills)
            text += "  /" + skill.name + (skill.argumentHint ? " " + *skill.argumentHint : std::string()) + "  "
                + skill.description + "\n";
        console.print(text);
        return true;
    }
    if (name == "/model") {
        // Without an argument the command only shows the model; a given name is resolved through
        // the aliases before the change.
        if (!argument.empty())
            engine.changeModel(ModelAliases::resolve(std::string(argument)));
        console.print("model: " + engine.modelName() + "\n");
        return true;
    }
    if (name == "/mode") {
        if (!argument.empty()) {
            auto mode = permissionModeFromText(argument);
            // An unknown mode leaves the current mode as it was, and the line still counts as
            // handled, so it is not sent to the model.
            if (!mode) {
                console.print("unknown mode '" + std::string(argument) + "'\n");
                return true;
            }
            engine.setPermissionMode(*mode);
        }
        console.print("mode: " + std::string(toText(engine.permissionMode())) + "\n");
        return true;
    }
    // False lets the caller send the line as a prompt, as it does for skills and any other unknown
    // slash command.
    return false;
}

int runInteractive(const Session& session)
{
    Console console(0, 1, session.dataDirectory / "cli-history");
    session.retryNotes->attach(&console);
    // The destructor detaches the retry notes on every return path, including the early return
    // when the engine start is cancelled.
    struct Detach {
        const Session& session;
        ~Detach() { session.retryNotes->attach(nullptr); }
    } detach { session };
    TurnControl control;
    InterruptWatcher watcher([&](int signal) { control.interrupt(signal); });
    // Set once the session has started; approvals come only during turns.
    std::shared_ptr<CodeEngine> engine;
    ApprovalPreview previews(session.project);

    // The engine is captured by reference because it is assigned only after this configuration has
    // been built.
    auto approver = [&console, &control, &engine, &previews](const ToolCall& call, const PermissionDecision& decision,
                        std::stop_token token) {
        auto rule = PermissionSuggestion::rule(call);
        switch (console.askApproval(call, decision, rule, token, previews.take(call))) {
        case Console::Approval::once:
            return true;
        case Console::Approval::forSession:
            // Later calls that the rule covers are allowed without asking.
            if (engine)
                engine->allowForSession(*rule);
            return true;
        case Console::Approval::always:
            // If the permanent rule cannot be stored, the call is still allowed this once.
            try {
                if (engine)
                    engine->allowAlways(*rule);
            } catch (const std::exception& failure) {
                console.print(std::string("(the rule could not be stored: ") + failure.what() + "; allowed once)\n");
            }
            return true;
        case Console::Approval::deny:
            return false;
        // An interrupted question cancels the whole turn, not only this call.
        case Console::Approval::interrupted:
            control.cancel();
            return false;
        }
        return false;
    };
    auto approveServer = [&console](const std::string& name, const MCPServerConfig& config, std::stop_token token) {
        // Server approval reuses the tool approval prompt with no rule to offer, and only a
        // one-time approval counts as yes.
        ToolCall call { "MCP server '" + name + "'", MCPConfig::approvalDetail(config), false };
        PermissionDecision decision(PermissionBehavior::ask, "this folder's MCP server asks to start");
        return console.askApproval(call, decision, std::nullopt, token) == Console::Approval::once;
    };

    try {
        auto config = configuration(session, approver, approveServer);
        config.asker = [&console](const std::vector<UserQuestion>& questions, std::stop_token token) {
            return console.askQuestions(questions, token);
        };
        // The engine start uses the leave token, not a turn token. No turn runs yet, so any signal
        // during startup, Ctrl-C included, means leaving.
        engine = startEngine(std::move(config), session, control.leaveToken());
    } catch (const CancellationError&) {
        return CommandLine::interrupted;
    }

    console.print("zephra-code " + std::string(CLIArguments::version) + " · " + session.selection->name() + " · "
        + session.project.string() + "\n");
    // When a session is resumed, the banner adds its id and the number of messages it holds.
    if (session.resume)
        console.print("Resuming session " + engine->sessionID() + " (" + std::to_string(engine->messages().size())
            + " messages).\n");
    console.print("Type /help for commands; Ctrl-D leaves.\n");

    auto runTurn = [&](const std::string& text) {
        // Each turn gets a new token. The Escape watcher lives only for the turn and is stopped
        // and joined before the turn ends, so it is finished before the next line is read.
        std::stop_token token = control.begin();
        console.setWaiting(true);
        // Escape stops the turn as Ctrl-C does; keys typed meanwhile wait
        // for the next prompt.
        std::jthread escapeWatch([&](std::stop_token watching) {
            console.editor().watchForEscape(watching, [&] { control.cancel(); });
        });
        try {
            engine->send(text, [&](const AgentEvent& event) {
                // Tool uses are recorded for the approval previews, and the record is cleared once
                // the turn ends.
                if (const auto* use = std::get_if<AgentEvent::ToolUse>(&event.value))
                    previews.noteCall(use->name, use->input);
                if (auto waiting = waitsForModelAfter(event))
                    console.setWaiting(*waiting);
                console.print(EventRenderer::render(event));
            }, token);
        } catch (const CancellationError&) {
            console.endLine();
            console.print("[cancelled]\n");
        } catch (const std::exception& failure) {
            console.endLine();
            console.print(std::string("[error: ") + failure.what() + "]\n");
        }
        escapeWatch.request_stop();
        escapeWatch.join();
        console.setWaiting(false);
        control.end();
        previews.clear();
        console.endLine();
    };

    int status = CommandLine::completed;
    // A prompt given on the command line runs as the first turn, before any line is read.
    if (session.options.prompt)
        runTurn(*session.options.prompt);
    bool interruptedBefore = false;
    // A signal during startup or during that first turn ends the session before any line is read.
    bool leave = control.leaving();
    while (!leave) {
        LineEditor::Result line = console.editor().readLine("> ", control.leaveToken());
        if (line.status == LineEditor::Status::interrupted) {
            // Two Ctrl-C presses in a row at the prompt leave with the interrupted status; any
            // other input in between resets the count.
            if (interruptedBefore) {
                status = CommandLine::interrupted;
                break;
            }
            interruptedBefore = true;
            console.print("(press Ctrl-C again or Ctrl-D to leave)\n");
            continue;
        }
        interruptedBefore = false;
        // Any other result from the editor ends the loop, just as leaving does.
        if (line.status != LineEditor::Status::line)
            break;
        if (text::trimmingWhitespace(line.text).empty())
            continue;
        console.editor().addHistory(line.text);
        // A line that starts with "/" but is not a local command goes on to runTurn as a prompt.
        if (line.text.front() == '/' && localCommand(line.text, console, *engine, leave))
            continue;
        runTurn(line.text);
        leave = control.leaving();
    }
    // A signal that caused leaving decides the exit status over the loop's own status.
    if (control.leaving())
        status = control.leaveStatus();
    // Shut down first, then check whether the session file exists on disk.
    engine->shutdown();
    // A session without a turn was never written, and --resume would not find it.
    std::error_code missing;
    SessionStore store(session.dataDirectory / "projects", session.project);
    // The hint is printed only when the session file exists; a failed check counts as not saved.
    if (std::filesystem::exists(store.fileURL(engine->sessionID()), missing))
        errorLine("session " + engine->sessionID() + " saved; continue it with: zephra-code --resume " + engine->sessionID());
    return status;
}

} // namespace

int SessionRunner::run(const CLIOptions& options)
{
    auto prepared = prepare(options);
    // A failed preparation has already printed its reason, so its status is returned as it is.
    if (const int* status = std::get_if<int>(&prepared))
        return *status;
    const Session& session = std::get<Session>(prepared);
    if (options.printMode)
        return runPrint(session);
    return runInteractive(session);
}

} // namespace zephra
