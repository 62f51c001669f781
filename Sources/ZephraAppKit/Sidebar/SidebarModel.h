#pragma once

#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Sidebar/SidebarListModel.h"
#include "ZephraAppKit/Sidebar/SidebarRow.h"
#include "ZephraAppKit/Sidebar/SidebarRowCache.h"
#include "ZephraAppKit/Sidebar/SidebarUI.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

class AppModel;

// The session sidebar's view model: the app model's sections and project
// blocks as one keyed list (`rows`), the sidebar's shared `SidebarUI`, and
// every action its views, menus, dialogs and selection bar take. Lasting
// changes are calls on the app model; this object keeps only what the views
// keep (which blocks show their archived sessions). Without an app model it
// shows a prepared `preview` and its actions change nothing lasting.
// GUI thread.
class SidebarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)
    Q_PROPERTY(zephra::SidebarUI* ui READ ui CONSTANT)
    Q_PROPERTY(zephra::SidebarListModel* rows READ rows CONSTANT)
    Q_PROPERTY(QString query READ queryText WRITE setQueryText NOTIFY queryChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY selectionTextChanged)
    Q_PROPERTY(QVariantMap preview READ preview WRITE setPreview NOTIFY previewChanged)

public:
    using Path = std::filesystem::path;
    using Entry = SidebarSection::Entry;
    // Opens a folder in the desktop's file manager, or in a terminal.
    using FolderOpener = std::function<void(const Path&)>;

    static constexpr std::string_view compactKey = "sidebarCompact";

    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    // MARK: Set-up

    AppModel* appModel() const;
    void setAppModel(AppModel* model);
    // The overlay service of toasts, confirmations and menus; the shared
    // one unless a test gives its own (which must outlive this object).
    void setOverlays(ZROverlays* overlays) { m_overlays = overlays; }
    void setClock(std::function<Date()> clock) { m_clock = std::move(clock); }
    FolderOpener revealFolder;
    FolderOpener openTerminal;

    // MARK: State

    SidebarUI* ui() const { return m_ui; }
    SidebarListModel* rows() const { return m_rows; }
    std::string query() const;
    void setQuery(std::string query);
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    QString selectionText() const;
    QVariantMap preview() const { return m_preview; }
    void setPreview(const QVariantMap& preview);

    // MARK: Rows, blocks and the list

    // A click on a session row: with Ctrl held it toggles the row in the
    // selection, otherwise it empties the selection and opens the session.
    Q_INVOKABLE void activateRow(const QString& key, bool commandHeld);
    Q_INVOKABLE void toggleBlock(const QString& key);
    Q_INVOKABLE void showMore(const QString& key);
    Q_INVOKABLE void toggleArchived(const QString& key);
    Q_INVOKABLE void newSessionInBlock(const QString& key);
    Q_INVOKABLE QString when(double modified) const;
    Q_INVOKABLE bool isSelected(const QString& sessionID) const;

    // MARK: Header, tools block and folder picker

    Q_INVOKABLE void newSession();
    Q_INVOKABLE void openCustomize();
    Q_INVOKABLE void openFolder(const QString& folder);
    Q_INVOKABLE void askNewSection();
    Q_INVOKABLE void escape();

    // MARK: Dialogs and the selection bar

    Q_INVOKABLE void confirmRename();
    Q_INVOKABLE void confirmNaming();
    Q_INVOKABLE void archiveSelection();
    Q_INVOKABLE void deleteSelection();

    // MARK: Context menus

    // Shows the menu of a session row or block header at a point of the
    // window's content; `window` is the overlay service's window number.
    Q_INVOKABLE void showMenu(const QString& key, double x, double y, const QVariant& window);
    ZROverlays::MenuEntries sessionMenu(const SidebarRow& row);
    ZROverlays::MenuEntries projectMenu(const ProjectGroup& group);
    ZROverlays::MenuEntries sectionMenu(const SectionGroup& group);
    const SidebarRow* row(const std::string& key) const;
    const ProjectGroup* projectGroup(const std::string& key) const;
    const SectionGroup* sectionGroup(const std::string& key) const;

    // The toast after a confirmed deletion: what was and was not deleted.
    static std::string deletionToast(std::size_t deleted, std::size_t failed);

signals:
    void appModelChanged();
    void queryChanged();
    void compactChanged();
    void selectionTextChanged();
    void previewChanged();

private:
    QObject* appModelObject() const;
    void setAppModelObject(QObject* object);
    QString queryText() const;
    void setQueryText(const QString& text);

    void refresh();
    void readAppModel();
    // The app model's sections and blocks, or the preview's.
    const std::vector<SectionGroup>& sections() const;
    const std::vector<ProjectGroup>& groups() const;
    // Runs a call on the app model that may notify several times, reading
    // the model once afterwards.
    template<typename Call>
    void batched(Call call);
    void watchSession();
    void askToDelete();
    void deleteConfirmed(std::vector<Entry> entries);
    void toast(const std::string& text, const std::string& icon);
    Entry entryOf(const SidebarRow& row) const;
    void openInWindow(const std::string& id, const Path& project);

    QPointer<AppModel> m_appModel;
    ZROverlays* m_overlays;
    std::function<Date()> m_clock;
    SidebarUI* m_ui;
    SidebarListModel* m_rows;
    // Marks and block flags; its sections and blocks only for a preview.
    SidebarState m_state;
    SidebarRowCache m_cache;
    std::string m_previewQuery;
    bool m_compact = false;
    QVariantMap m_preview;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_sessionConnection;
    bool m_batching = false;
    bool m_stale = false;
};

} // namespace zephra
