/*
 * Keeps the sidebar's collapsed flag. It loads the flag once from the preferences store at
 * construction and writes it back on every change. The title follows the flag, and enabled follows
 * the model's needsSetup.
 */
#include "ZephraAppKit/App/SidebarCommands.h"

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

namespace zephra {

SidebarCommands::SidebarCommands(AppModel* model, std::shared_ptr<PreferencesStore> preferences, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_preferences(std::move(preferences))
{
    // With no store, or no stored value, the sidebar starts expanded.
    if (m_preferences)
        m_collapsed = m_preferences->boolean(collapsedKey).value_or(false);
    if (model)
        connect(model, &AppModel::needsSetupChanged, this, &SidebarCommands::enabledChanged);
}

void SidebarCommands::setCollapsed(bool collapsed)
{
    // Setting the same value does nothing: there is no write and no signal.
    if (!assignChanged(m_collapsed, collapsed))
        return;
    if (m_preferences) {
        try {
            m_preferences->set(collapsedKey, collapsed);
        } catch (const std::exception&) {
            // The store reports its own failures; the flag holds for this run.
        }
    }
    emit collapsedChanged();
}

QString SidebarCommands::title() const
{
    // When collapsed, the item shows the "show" title because choosing it would reveal the
    // sidebar.
    return QString::fromUtf8(m_collapsed ? showTitle : hideTitle);
}

bool SidebarCommands::enabled() const
{
    // The item also stays enabled when the model was never given or is gone.
    return !m_model || !m_model->needsSetup();
}

void SidebarCommands::toggle()
{
    if (enabled())
        setCollapsed(!m_collapsed);
}

} // namespace zephra
