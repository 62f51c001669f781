#pragma once

#include <QMetaObject>
#include <QObject>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace zephra {

class AppModel;

// The debug switch "--journal FILE": one line per change of the main
// window's session that an end-to-end test waits for ("session", "approval
// <tool>", "approval none", "change <path>", "running", "idle", "terminal
// running <n>" for the commands running in its terminal tabs), written at
// once, so a test can follow the app without reading its screen.
class SessionJournal : public QObject {
    Q_OBJECT

public:
    SessionJournal(AppModel& model, const std::filesystem::path& file, QObject* parent = nullptr);

private:
    void follow();
    void followTerminal();
    void noteTerminalCommands();
    void write(const std::string& line);

    AppModel& m_model;
    std::ofstream m_out;
    QMetaObject::Connection m_approval;
    QMetaObject::Connection m_items;
    QMetaObject::Connection m_running;
    QMetaObject::Connection m_tabs;
    std::vector<QMetaObject::Connection> m_tabStates;
    int m_terminalCommands = 0;
    std::set<std::string> m_changes;
};

} // namespace zephra
