#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace zephra {

class AppModel;
class PreferencesStore;

// The sidebar item of the View menu: hides or shows the sidebars (Ctrl+Alt+S)
// through the stored flag that the root view binds too. Disabled while the
// welcome screen shows. The view picks the animation (spring, or a short
// ease-out when the desktop asks for reduced motion). GUI thread.
class SidebarCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(QString title READ title NOTIFY collapsedChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    static constexpr const char* collapsedKey = "zephra.sidebar.collapsed";
    static constexpr const char* showTitle = "Mostrar barra lateral";
    static constexpr const char* hideTitle = "Ocultar barra lateral";

    SidebarCommands(AppModel* model, std::shared_ptr<PreferencesStore> preferences, QObject* parent = nullptr);

    bool collapsed() const { return m_collapsed; }
    // Stored at once; a failed write keeps the new value for this run.
    void setCollapsed(bool collapsed);
    QString title() const;
    bool enabled() const;

    // Does nothing while disabled.
    Q_INVOKABLE void toggle();

signals:
    void collapsedChanged();
    void enabledChanged();

private:
    QPointer<AppModel> m_model;
    std::shared_ptr<PreferencesStore> m_preferences;
    bool m_collapsed = false;
};

} // namespace zephra
