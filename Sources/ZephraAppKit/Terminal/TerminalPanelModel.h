#pragma once

#include "ZephraAppKit/Inspector/KeyedListModel.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <set>
#include <vector>

namespace zephra {

// What the terminal panel reads of a tab set and the actions it takes on it:
// the chips as a list keyed by tab id (title, state, watched), the active tab
// and what its menu may offer, and closing with the question asked first
// when a command still runs. GUI thread only.
class TerminalPanelModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* tabs READ tabsObject WRITE setTabsObject NOTIFY tabsChanged)
    Q_PROPERTY(QAbstractListModel* chips READ chips CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int activeTab READ activeTab WRITE select NOTIFY activeChanged)
    Q_PROPERTY(QObject* active READ activeObject NOTIFY activeChanged)
    Q_PROPERTY(QString activeState READ activeState NOTIFY activeChanged)
    Q_PROPERTY(bool canWatchActive READ canWatchActive NOTIFY activeChanged)

public:
    struct Chip {
        int id = 0;
        QString title;
        QString state; // "starting", "idle", "typing", "running", "exited"
        bool watchedRunning = false;
        bool hasIntegration = true;
        bool isReplay = false;
        bool operator==(const Chip&) const = default;
    };

    explicit TerminalPanelModel(QObject* parent = nullptr);
    ~TerminalPanelModel() override;

    TerminalTabs* tabs() const { return m_tabs; }
    void setTabs(TerminalTabs* tabs);
    QObject* tabsObject() const { return m_tabs; }
    void setTabsObject(QObject* tabs) { setTabs(qobject_cast<TerminalTabs*>(tabs)); }

    QAbstractListModel* chips() const { return m_chips.get(); }
    const std::vector<Chip>& rows() const { return m_chips->rows(); }
    int count() const { return static_cast<int>(m_chips->rows().size()); }
    // -1 when no tab is active, or the active id names no tab of the list.
    int activeTab() const;
    QObject* activeObject() const { return active(); }
    TerminalSession* active() const;
    QString activeState() const;
    // "Tell the AI when it ends" fits: the active tab runs a command nobody watches yet.
    bool canWatchActive() const;

    static QString stateName(const TerminalState& state);

    Q_INVOKABLE void select(int id);
    Q_INVOKABLE void newTab();
    Q_INVOKABLE void watchActive();
    // True when the tab runs a command: the view asks first, then calls closeNow.
    Q_INVOKABLE bool close(int id);
    Q_INVOKABLE void closeNow(int id);
    // True when some tab runs a command: the view asks first, then calls closeAllNow.
    Q_INVOKABLE bool closeAll();
    // Closes the tabs of the moment one after the other; tabs opened meanwhile stay.
    Q_INVOKABLE void closeAllNow();
    // Closes an ended tab and opens a fresh one once it is gone.
    Q_INVOKABLE void reopen(int id);

signals:
    void tabsChanged();
    void countChanged();
    void activeChanged();
    // A close or close-all this model started has ended.
    void closed();

private:
    // What the active-tab properties last told the views.
    struct ActiveView {
        const TerminalSession* session = nullptr;
        QString state;
        bool canWatch = false;
        bool operator==(const ActiveView&) const = default;
    };

    void rebuild();
    void announceActive();
    void follow(TerminalSession* session);
    void closeEach(QPointer<TerminalTabs> tabs, std::vector<int> ids);

    QPointer<TerminalTabs> m_tabs;
    std::unique_ptr<KeyedListModel<Chip>> m_chips;
    std::set<const TerminalSession*> m_followed;
    std::vector<QMetaObject::Connection> m_connections;
    ActiveView m_announced;
};

} // namespace zephra
