/*
 * Routes Escape per window through an event filter on the window. Claims are kept in activation
 * order, and reactivating a claim moves it to the end. Each plain Escape goes to the newest claim
 * that is still active; with none, the key passes on untouched.
 */
#include "ZephraOne/Bridge/EscapeDispatcher.h"

#include "ZephraOne/Bridge/EscapeClaim.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>

namespace zephra {

namespace {

bool isPlainEscape(QEvent* event)
{
    // Both ShortcutOverride and KeyPress are taken: the first decides whether window shortcuts get
    // the key, and the second delivers it to the focused item.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only a bare Escape matches, with the keypad flag ignored; Shift+Escape or Ctrl+Escape passes
    // through.
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

EscapeDispatcher::EscapeDispatcher(QQuickWindow* window)
    : QObject(window)
{
    setObjectName(QStringLiteral("EscapeDispatcher"));
    window->installEventFilter(this);
}

EscapeDispatcher* EscapeDispatcher::of(QQuickWindow* window)
{
    if (!window)
        return nullptr;
    // Found by object name among direct children only, so every claim in one window shares a
    // single dispatcher.
    if (auto* existing = window->findChild<EscapeDispatcher*>(QStringLiteral("EscapeDispatcher"), Qt::FindDirectChildrenOnly))
        return existing;
    return new EscapeDispatcher(window); // owned by the window
}

void EscapeDispatcher::activate(EscapeClaim* claim)
{
    // Removing the claim first prevents duplicates and moves a reactivated claim to the newest
    // position.
    release(claim);
    m_claims.emplace_back(claim);
}

void EscapeDispatcher::release(EscapeClaim* claim)
{
    // Also drops entries whose claim has been destroyed since, because their QPointer reads as
    // null.
    std::erase_if(m_claims, [claim](const QPointer<EscapeClaim>& held) { return !held || held == claim; });
}

EscapeClaim* EscapeDispatcher::current() const
{
    // Searches newest first and skips claims that are no longer active. Example: [menu, card] with
    // card inactive returns menu.
    for (auto it = m_claims.rbegin(); it != m_claims.rend(); ++it)
        if (*it && (*it)->isActive())
            return *it;
    return nullptr;
}

bool EscapeDispatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (!isPlainEscape(event))
        return QObject::eventFilter(watched, event);
    auto* claim = current();
    // Returning false lets both the ShortcutOverride and the KeyPress go on as usual.
    if (!claim)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps window shortcuts off the key; the press comes here next.
        event->accept();
        return true;
    }
    // On the KeyPress, only the chosen claim is triggered; returning true keeps the focused item
    // from seeing the key.
    emit claim->triggered();
    return true;
}

} // namespace zephra
