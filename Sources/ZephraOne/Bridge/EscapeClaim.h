#pragma once

#include <QPointer>
#include <QQuickItem>

namespace zephra {

class EscapeDispatcher;

// A view's wish to answer Escape while `active` (QML: `EscapeClaim { active:
// panel.open; onTriggered: panel.close() }`). The window's dispatcher hands
// each press to the newest active claim only.
class EscapeClaim : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit EscapeClaim(QQuickItem* parent = nullptr);
    ~EscapeClaim() override;

    bool isActive() const { return m_active; }
    void setActive(bool active);

signals:
    void activeChanged();
    void triggered();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void attach(QQuickWindow* window);
    void detach();

    bool m_active = false;
    QPointer<EscapeDispatcher> m_dispatcher;
};

} // namespace zephra
