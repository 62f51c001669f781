/*
 * Appends one line per observed app state change to a journal file, flushing each line so a reader
 * sees it at once. The constructor follows the model's own signals and then calls follow. follow
 * drops the previous session's connections, re-follows the terminal tabs and, when a session
 * exists, connects to it. followTerminal rebuilds the per-tab connections whenever the tab list
 * changes. noteTerminalCommands writes only when the running count differs from the last one
 * written.
 */
#include "ZephraOne/App/SessionJournal.h"

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Terminal/TerminalSession.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"

namespace zephra {

SessionJournal::SessionJournal(AppModel& model, const std::filesystem::path& file, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_out(file, std::ios::app)
{
    connect(&model, &AppModel::sessionChanged, this, [this] { follow(); });
    connect(&model, &AppModel::pendingTrustChanged, this,
        [this] { write(m_model.pendingTrust() ? "trust " + m_model.pendingTrust()->string() : "trust none"); });
    connect(&model, &AppModel::startErrorChanged, this,
        [this] { write("start-error " + m_model.startError().value_or("none")); });
    follow();
}

void SessionJournal::follow()
{
    // Old session connections go first, so a replaced session's signals no longer write lines.
    disconnect(m_approval);
    disconnect(m_items);
    disconnect(m_running);
    SessionViewModel* session = m_model.session();
    followTerminal();
    if (!session)
        return;
    write("session");
    m_approval = connect(session, &SessionViewModel::pendingApprovalChanged, this, [this, session] {
        const auto& request = session->pendingApproval();
        write(request ? "approval " + request->tool : "approval none");
    });
    m_running = connect(session, &SessionViewModel::isRunningChanged, this,
        [this, session] { write(session->isRunning() ? "running" : "idle"); });
    m_items = connect(session, &SessionViewModel::itemsChanged, this, [this, session] {
        for (const auto& item : session->items()) {
            const auto* call = item.toolCall();
            if (!call || !call->change || call->status != ToolCallItem::Status::succeeded)
                continue;
            // m_changes is never cleared, so each succeeded call id is written once, even though
            // every itemsChanged scans all items again.
            if (m_changes.insert(call->id).second)
                write("change " + call->change->path());
        }
    });
}

void SessionJournal::followTerminal()
{
    disconnect(m_tabs);
    for (const auto& connection : m_tabStates)
        disconnect(connection);
    m_tabStates.clear();
    TerminalTabs* tabs = m_model.terminal().get();
    if (tabs) {
        // A tab's state changes on its own; new tabs are followed as they come.
        m_tabs = connect(tabs, &TerminalTabs::tabsChanged, this, [this] { followTerminal(); });
        for (TerminalSession* tab : tabs->tabs())
            m_tabStates.push_back(connect(tab, &TerminalSession::stateChanged, this, [this] { noteTerminalCommands(); }));
    }
    noteTerminalCommands();
}

void SessionJournal::noteTerminalCommands()
{
    TerminalTabs* tabs = m_model.terminal().get();
    int running = tabs ? tabs->runningCommands() : 0;
    // m_terminalCommands starts at 0, so an idle terminal writes nothing until a command runs.
    if (running == m_terminalCommands)
        return;
    m_terminalCommands = running;
    write("terminal running " + std::to_string(running));
}

void SessionJournal::write(const std::string& line)
{
    m_out << line << '\n';
    // Flushing each line lets a test waiting on the file see it without the stream buffering it.
    m_out.flush();
}

} // namespace zephra
