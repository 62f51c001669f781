#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>

namespace zephra {

// Worn by a text field where Return alone submits: Shift-Return (with any
// other modifiers) puts a line break at the caret, replacing the selection,
// and goes no further; every other key passes on to the field's own handlers.
// Declared inside the field (`TextArea { ShiftReturnBreaksLine {} }`) it
// watches its parent; `target` names another field.
class ShiftReturnBreaksLine : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)

public:
    using QObject::QObject;

    QQuickItem* target() const { return m_target; }
    void setTarget(QQuickItem* target);

    void classBegin() override { }
    void componentComplete() override;

signals:
    void targetChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the line break into `field` as typing would; a read-only field takes nothing.
    static void breakLine(QObject& field);

    QPointer<QQuickItem> m_target;
    bool m_targetSet = false;
};

} // namespace zephra
