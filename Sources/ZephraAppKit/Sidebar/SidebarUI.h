#pragma once

#include "ZephraAppKit/App/SidebarSection.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// The short-lived state of one session sidebar that several of its views
// share: the open rename and section dialogs with their fields, the sessions
// waiting for the delete confirmation, and the multi-selection. Rows and
// menus write it; the sidebar reacts. Nothing here is saved. GUI thread.
//
// Every setter notifies only on a real change, except `setRenaming`, which
// always does (a target has no equality).
class SidebarUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool renamingOpen READ renamingOpen NOTIFY renamingChanged)
    Q_PROPERTY(QString newTitle READ newTitleText WRITE setNewTitleText NOTIFY newTitleChanged)
    Q_PROPERTY(QString deletingTitle READ deletingTitleText NOTIFY deletingTitleChanged)
    Q_PROPERTY(int deletingCount READ deletingCount NOTIFY deletingChanged)
    // "", "newSection" or "renameSection".
    Q_PROPERTY(QString naming READ namingKind NOTIFY namingChanged)
    Q_PROPERTY(QString sectionName READ sectionNameText WRITE setSectionNameText NOTIFY sectionNameChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedChanged)

public:
    using Entry = SidebarSection::Entry;

    struct SessionTarget {
        SessionSummary summary;
        std::filesystem::path project;
        // The standardised project path, "#", the session id.
        std::string id() const;
    };

    // Create a section, filing `entry` in it when given.
    struct NewSection {
        std::optional<Entry> entry;
        bool operator==(const NewSection&) const = default;
    };
    // Rename the section with this id.
    struct RenameSection {
        std::string id;
        bool operator==(const RenameSection&) const = default;
    };
    using Naming = std::variant<NewSection, RenameSection>;

    explicit SidebarUI(QObject* parent = nullptr);

    const std::optional<SessionTarget>& renaming() const { return m_renaming; }
    void setRenaming(std::optional<SessionTarget> target);
    const std::string& newTitle() const { return m_newTitle; }
    void setNewTitle(std::string title);
    const std::vector<Entry>& deleting() const { return m_deleting; }
    void setDeleting(std::vector<Entry> entries);
    const std::string& deletingTitle() const { return m_deletingTitle; }
    void setDeletingTitle(std::string title);
    const std::optional<Naming>& naming() const { return m_naming; }
    void setNaming(std::optional<Naming> naming);
    const std::string& sectionName() const { return m_sectionName; }
    void setSectionName(std::string name);
    const std::map<std::string, Entry>& selected() const { return m_selected; }
    void setSelected(std::map<std::string, Entry> selected);

    // Removes the entry selected under the entry's id, whatever its path;
    // otherwise selects it. One change.
    void toggleSelected(const Entry& entry);
    // Stores each entry under its id in order, keeping every other one; each
    // stored entry is its own change.
    void select(const std::vector<Entry>& entries);

    bool renamingOpen() const { return m_renaming.has_value(); }
    int deletingCount() const { return static_cast<int>(m_deleting.size()); }
    QString namingKind() const;
    int selectedCount() const { return static_cast<int>(m_selected.size()); }
    Q_INVOKABLE bool isSelected(const QString& id) const;
    Q_INVOKABLE void clearSelection() { setSelected({}); }
    Q_INVOKABLE void closeRenaming() { setRenaming(std::nullopt); }
    Q_INVOKABLE void closeNaming() { setNaming(std::nullopt); }

signals:
    void renamingChanged();
    void newTitleChanged();
    void deletingChanged();
    void deletingTitleChanged();
    void namingChanged();
    void sectionNameChanged();
    void selectedChanged();

private:
    QString newTitleText() const;
    void setNewTitleText(const QString& text);
    QString deletingTitleText() const;
    QString sectionNameText() const;
    void setSectionNameText(const QString& text);

    std::optional<SessionTarget> m_renaming;
    std::string m_newTitle;
    std::vector<Entry> m_deleting;
    std::string m_deletingTitle;
    std::optional<Naming> m_naming;
    std::string m_sectionName;
    std::map<std::string, Entry> m_selected;
};

} // namespace zephra
