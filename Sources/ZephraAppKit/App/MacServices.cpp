#include "ZephraAppKit/App/MacServices.h"

namespace zephra {

MacServices::MacServices(QObject* parent)
    : QObject(parent)
{
}

bool MacServices::beginLaunch()
{
    if (m_launched)
        return false;
    m_launched = true;
    if (onLaunch)
        onLaunch();
    return true;
}

void MacServices::report(const std::string& window, const std::optional<std::string>& focused)
{
    if (focused)
        m_windowFocus[window] = *focused;
    else
        m_windowFocus.erase(window);
    std::optional<std::string> next;
    if (!m_windowFocus.empty())
        next = m_windowFocus.begin()->second;
    if (next == m_focused)
        return;
    m_focused = std::move(next);
    emit focusedChanged();
    if (m_focused && onSeen)
        onSeen(*m_focused);
}

void MacServices::report(const QString& window, const QString& focused)
{
    report(window.toStdString(), focused.isEmpty() ? std::nullopt : std::optional(focused.toStdString()));
}

QString MacServices::focusedText() const { return m_focused ? QString::fromStdString(*m_focused) : QString(); }

} // namespace zephra
