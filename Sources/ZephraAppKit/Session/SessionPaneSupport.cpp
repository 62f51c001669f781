/*
 * Keeps the pane choices (cards column, terminal column, terminal width) in memory and mirrors
 * them to an optional preferences store. load() reads them at construction and whenever the store
 * is swapped. Each setter writes through store() and notifies only on a real change. Width writes
 * wait on a single-shot 250 ms timer, and flush() forces a waiting write out. layout() wraps
 * PaneLayout's result as a QML map, and makeInspector() builds a session's inspector.
 */
#include "ZephraAppKit/Session/SessionPaneSupport.h"

#include "ZephraAppKit/App/PaneLayout.h"
#include "ZephraAppKit/Inspector/InspectedSession.h"
#include "ZephraAppKit/Inspector/InspectorModel.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <QtGlobal>

#include <cmath>
#include <system_error>

namespace zephra {

SessionPaneSupport::SessionPaneSupport(std::shared_ptr<PreferencesStore> preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
{
    m_widthWrite.setSingleShot(true);
    m_widthWrite.setInterval(250);
    // The timer writes the width current when it fires; start() restarts an active timer, so a
    // burst of setTerminalWidth calls less than 250 ms apart ends in one write of the last value.
    connect(&m_widthWrite, &QTimer::timeout, this, [this] { store(terminalWidthKey, m_terminalWidth); });
    load();
}

SessionPaneSupport::~SessionPaneSupport() = default;

void SessionPaneSupport::flush()
{
    // An idle timer means no width is waiting, so nothing is written.
    if (!m_widthWrite.isActive())
        return;
    m_widthWrite.stop();
    store(terminalWidthKey, m_terminalWidth);
}

void SessionPaneSupport::usePreferences(std::shared_ptr<PreferencesStore> preferences)
{
    // The waiting width goes to the store it was set under before the new store is loaded.
    flush();
    m_preferences = std::move(preferences);
    load();
}

void SessionPaneSupport::load()
{
    if (!m_preferences)
        return;
    // Missing keys fall back to the member initializers' defaults.
    auto cards = m_preferences->boolean(cardsKey).value_or(true);
    auto terminal = m_preferences->boolean(terminalKey).value_or(false);
    auto width = m_preferences->number(terminalWidthKey).value_or(560);
    // A stored NaN, infinite, zero or negative width becomes 560, the same rule the setter
    // applies.
    if (!std::isfinite(width) || width <= 0)
        width = 560;
    // Only values that differ emit, so reloading identical preferences emits nothing.
    if (assignChanged(m_showCards, cards))
        emit showCardsChanged();
    if (assignChanged(m_showTerminalPane, terminal))
        emit showTerminalPaneChanged();
    if (assignChanged(m_terminalWidth, width))
        emit terminalWidthChanged();
}

void SessionPaneSupport::setShowCards(bool show)
{
    if (!assignChanged(m_showCards, show))
        return;
    store(cardsKey, show);
    emit showCardsChanged();
}

void SessionPaneSupport::setShowTerminalPane(bool show)
{
    if (!assignChanged(m_showTerminalPane, show))
        return;
    store(terminalKey, show);
    emit showTerminalPaneChanged();
}

void SessionPaneSupport::setTerminalWidth(double width)
{
    // Invalid or unchanged widths are ignored: setTerminalWidth(-3) keeps the old width and
    // neither restarts the timer nor emits.
    if (!std::isfinite(width) || width <= 0 || !assignChanged(m_terminalWidth, width))
        return;
    m_widthWrite.start();
    emit terminalWidthChanged();
}

// A preference that cannot be written still holds for this run.
void SessionPaneSupport::store(const char* key, JSONValue value) const
{
    // With no store, the value lives only in the member.
    if (!m_preferences)
        return;
    try {
        m_preferences->set(key, std::move(value));
    } catch (const std::system_error& error) {
        qWarning("could not store %s: %s", key, error.what());
    }
}

QVariantMap SessionPaneSupport::layout(double available, bool wide, bool cards, bool terminal, double terminalWidth) const
{
    PaneLayout layout(available, wide, cards, terminal, terminalWidth);
    return {
        { "cardsShown", layout.cardsShown },
        { "terminalBeside", layout.terminalBeside },
        { "terminalRoom", layout.terminalRoom },
        { "terminalShownWidth", layout.terminalShownWidth },
        { "terminalCanSitBeside", layout.terminalCanSitBeside },
    };
}

QObject* SessionPaneSupport::makeInspector(QObject* session, const QString& project, QObject* owner) const
{
    // qobject_cast yields null for anything that is not an InspectedSession; that, or an empty
    // project, returns null.
    auto* inspected = qobject_cast<InspectedSession*>(session);
    if (!inspected || project.isEmpty())
        return nullptr;
    return InspectorModel::standard(inspected, project.toStdString(), owner).release();
}

} // namespace zephra
