/*
 * Mirrors a TerminalTabs set as a keyed list of chips plus the active-tab properties the panel
 * reads, and passes the panel's actions back to that set. setTabs drops every connection and every
 * followed session, then subscribes to the new set. rebuild walks the set's tabs, subscribes once
 * to each session's state and watched signals, replaces the chip rows and re-announces the active
 * view. countChanged and activeChanged are emitted only when what they cover has changed. The
 * close paths run through the set's close callbacks, guarded by QPointer so that a destroyed model
 * or set ends the chain quietly.
 */
#include "ZephraAppKit/Terminal/TerminalPanelModel.h"

#include "ZephraAppKit/Support/ObservedValue.h"

namespace zephra {

namespace {

// The key is the tab id written as text; each named role exposes one Chip field to the views.
std::unique_ptr<KeyedListModel<TerminalPanelModel::Chip>> chipRows()
{
    using Row = TerminalPanelModel::Chip;
    return std::make_unique<KeyedListModel<Row>>([](const Row& row) { return std::to_string(row.id); },
        std::vector<KeyedListModel<Row>::Role> {
            { "tabID", [](const Row& row) { return QVariant(row.id); } },
            { "title", [](const Row& row) { return QVariant(row.title); } },
            { "state", [](const Row& row) { return QVariant(row.state); } },
            { "watchedRunning", [](const Row& row) { return QVariant(row.watchedRunning); } },
            { "hasIntegration", [](const Row& row) { return QVariant(row.hasIntegration); } },
            { "isReplay", [](const Row& row) { return QVariant(row.isReplay); } },
        });
}

} // namespace

TerminalPanelModel::TerminalPanelModel(QObject* parent)
    : QObject(parent)
    , m_chips(chipRows())
{
}

TerminalPanelModel::~TerminalPanelModel()
{
    // Cuts every connection in the body, before members such as the chip list are torn down, so no
    // late signal runs rebuild on them.
    for (const auto& connection : m_connections)
        disconnect(connection);
}

void TerminalPanelModel::setTabs(TerminalTabs* tabs)
{
    // The same set again: nothing is redone and tabsChanged is not emitted.
    if (tabs == m_tabs)
        return;
    // The old connections include the per-session ones. m_followed is cleared with them, or follow
    // would skip sessions it no longer hears from.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_followed.clear();
    m_tabs = tabs;
    if (m_tabs) {
        m_connections.push_back(connect(m_tabs, &TerminalTabs::tabsChanged, this, &TerminalPanelModel::rebuild));
        m_connections.push_back(connect(m_tabs, &TerminalTabs::activeTabChanged, this, &TerminalPanelModel::announceActive));
        // When the set is destroyed the QPointer turns null, so this rebuild empties the chips and
        // the active view.
        m_connections.push_back(connect(m_tabs, &QObject::destroyed, this, [this] { rebuild(); }));
    }
    // Runs with a null set as well, leaving no chips.
    rebuild();
    emit tabsChanged();
}

// The final return covers a kind value outside the listed enumerators.
QString TerminalPanelModel::stateName(const TerminalState& state)
{
    switch (state.kind) {
    case TerminalState::Kind::starting:
        return QStringLiteral("starting");
    case TerminalState::Kind::idle:
        return QStringLiteral("idle");
    case TerminalState::Kind::typing:
        return QStringLiteral("typing");
    case TerminalState::Kind::running:
        return QStringLiteral("running");
    case TerminalState::Kind::exited:
        return QStringLiteral("exited");
    }
    return QStringLiteral("starting");
}

void TerminalPanelModel::follow(TerminalSession* session)
{
    // insert reports false for a session already followed, so each session is connected once
    // however many rebuilds see it.
    if (!m_followed.insert(session).second)
        return;
    // Any state or watched change rebuilds the whole chip list, not just that tab's row.
    auto changed = [this] { rebuild(); };
    // Connections end with the session; the set forgets it at the next rebuild.
    m_connections.push_back(connect(session, &TerminalSession::stateChanged, this, changed));
    m_connections.push_back(connect(session, &TerminalSession::watchedRunningChanged, this, changed));
}

void TerminalPanelModel::rebuild()
{
    std::vector<Chip> chips;
    std::set<const TerminalSession*> present;
    if (m_tabs) {
        for (auto* session : m_tabs->tabs()) {
            follow(session);
            present.insert(session);
            chips.push_back({ session->id(), session->title(), stateName(session->state()), session->watchedRunning(),
                session->hasIntegration(), session->isReplay() });
        }
    }
    // Drops sessions that left the set, so a later session at a reused address is followed afresh.
    std::erase_if(m_followed, [&](const TerminalSession* session) { return !present.count(session); });
    // The count is read before and after replace, so countChanged fires only when the number of
    // rows differs.
    int before = count();
    m_chips->replace(chips);
    if (count() != before)
        emit countChanged();
    // The active id may now name a tab that is gone, or one that came back.
    announceActive();
}

void TerminalPanelModel::announceActive()
{
    // A snapshot of the session, its state text and the watch offer; activeChanged is emitted only
    // when assignChanged reports that it differs from the last one announced.
    ActiveView now { active(), activeState(), canWatchActive() };
    if (assignChanged(m_announced, now))
        emit activeChanged();
}

TerminalSession* TerminalPanelModel::active() const
{
    // No set, or no active id, gives null.
    if (!m_tabs || !m_tabs->activeTab())
        return nullptr;
    return m_tabs->tab(*m_tabs->activeTab());
}

int TerminalPanelModel::activeTab() const
{
    auto* session = active();
    return session ? session->id() : -1;
}

QString TerminalPanelModel::activeState() const
{
    auto* session = active();
    return session ? stateName(session->state()) : QString();
}

bool TerminalPanelModel::canWatchActive() const
{
    auto* session = active();
    // Offered only while a command runs and nobody watches it yet.
    return session && session->state().is(TerminalState::Kind::running) && !session->watchedRunning();
}

void TerminalPanelModel::select(int id)
{
    if (m_tabs)
        m_tabs->setActiveTab(id);
}

void TerminalPanelModel::newTab()
{
    if (m_tabs)
        m_tabs->newTab(); // no shell: the panel shows whatever the set then holds
}

void TerminalPanelModel::watchActive()
{
    if (auto* session = active(); session && m_tabs)
        m_tabs->watchRunning(session->id());
}

bool TerminalPanelModel::close(int id)
{
    if (!m_tabs)
        return false;
    // A running tab is left open; returning true makes the view ask first.
    if (auto* session = m_tabs->tab(id); session && session->state().is(TerminalState::Kind::running))
        return true;
    closeNow(id);
    return false;
}

void TerminalPanelModel::closeNow(int id)
{
    if (!m_tabs)
        return;
    // The callback may run after this model is gone; the QPointer then reads null and no signal is
    // emitted.
    QPointer<TerminalPanelModel> self(this);
    // An id the set no longer holds ends at once.
    m_tabs->close(id, [self] {
        if (self)
            emit self->closed();
    });
}

bool TerminalPanelModel::closeAll()
{
    if (!m_tabs)
        return false;
    for (auto* session : m_tabs->tabs()) {
        if (session->state().is(TerminalState::Kind::running))
            return true;
    }
    closeAllNow();
    return false;
}

void TerminalPanelModel::closeAllNow()
{
    if (!m_tabs)
        return;
    std::vector<int> ids;
    for (auto* session : m_tabs->tabs())
        ids.push_back(session->id());
    closeEach(m_tabs, std::move(ids));
}

void TerminalPanelModel::closeEach(QPointer<TerminalTabs> tabs, std::vector<int> ids)
{
    // The set of the moment: the panel may be shown another one meanwhile.
    if (ids.empty() || !tabs) {
        // An empty id list or a vanished set ends the chain with closed, also when there were no
        // tabs to begin with.
        emit closed();
        return;
    }
    // One tab at a time: the next close starts only from the previous one's callback. For ids {3,
    // 5}: close 3, then closeEach with {5}, close 5, then closeEach with {} emits closed.
    int first = ids.front();
    ids.erase(ids.begin());
    QPointer<TerminalPanelModel> self(this);
    tabs->close(first, [self, tabs, ids = std::move(ids)]() mutable {
        // If the model is gone, the remaining ids are not closed.
        if (self)
            self->closeEach(tabs, std::move(ids));
    });
}

void TerminalPanelModel::reopen(int id)
{
    if (!m_tabs)
        return;
    QPointer<TerminalPanelModel> self(this);
    m_tabs->close(id, [self] {
        // The fresh tab opens in whatever set the model holds when the close ends; with no set
        // then, none opens and closed is not emitted.
        if (!self || !self->m_tabs)
            return;
        self->m_tabs->newTab();
        emit self->closed();
    });
}

} // namespace zephra
