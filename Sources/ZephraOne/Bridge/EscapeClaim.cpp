/*
 * Keeps a claim registered with its window's dispatcher exactly while it is active and in a
 * window. The claim re-registers when the item moves to another window and releases itself on
 * destruction.
 */
#include "ZephraOne/Bridge/EscapeClaim.h"

#include "ZephraOne/Bridge/EscapeDispatcher.h"

#include <QQuickWindow>

namespace zephra {

EscapeClaim::EscapeClaim(QQuickItem* parent)
    : QQuickItem(parent)
{
}

EscapeClaim::~EscapeClaim() { detach(); }

void EscapeClaim::setActive(bool active)
{
    // An unchanged value emits nothing and registers nothing twice.
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        attach(window());
    else
        detach();
    emit activeChanged();
}

void EscapeClaim::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (change == ItemSceneChange) {
        // Releases from the old window's dispatcher first. data.window is the new window, or null
        // when the item leaves all scenes.
        detach();
        if (m_active)
            attach(data.window);
    }
    QQuickItem::itemChange(change, data);
}

void EscapeClaim::attach(QQuickWindow* window)
{
    // A QPointer, so a dispatcher destroyed with its window clears itself and detach() skips the
    // release.
    m_dispatcher = EscapeDispatcher::of(window);
    if (m_dispatcher)
        m_dispatcher->activate(this);
}

void EscapeClaim::detach()
{
    if (m_dispatcher)
        m_dispatcher->release(this);
    m_dispatcher.clear();
}

} // namespace zephra
