/*
 * Lets a text field insert a line break on Shift-Return or Shift-Enter instead of passing the key
 * on. The filter is installed on the target item, either one set explicitly or, if `target` was
 * never assigned, the parent found once the QML component completes. The filter claims both the
 * shortcut-override and key-press events for that key. Only the key press edits the field, through
 * its QML properties and invokable methods.
 */
#include "ZephraOne/Bridge/ShiftReturnBreaksLine.h"

#include <QKeyEvent>

namespace zephra {

namespace {

bool isShiftReturn(const QEvent& event)
{
    // Only called for KeyPress and ShortcutOverride events, both of which are QKeyEvents.
    const auto& key = static_cast<const QKeyEvent&>(event);
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && (key.modifiers() & Qt::ShiftModifier);
}

} // namespace

void ShiftReturnBreaksLine::setTarget(QQuickItem* target)
{
    // Marked even when null or unchanged, so an explicit `target: null` keeps componentComplete
    // from falling back to the parent.
    m_targetSet = true;
    if (target == m_target)
        return;
    // The filter is moved rather than added, so an earlier target stops breaking lines.
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (m_target)
        m_target->installEventFilter(this);
    emit targetChanged();
}

void ShiftReturnBreaksLine::componentComplete()
{
    // Runs after all of the QML bindings have been set, so an explicit target is already known by
    // then.
    if (!m_targetSet)
        setTarget(qobject_cast<QQuickItem*>(parent()));
}

bool ShiftReturnBreaksLine::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only acts on the current target; events for any other object pass on untouched.
    if (watched != m_target)
        return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    if (!isShiftReturn(*event))
        return false;
    // While an input method composes, the key is its own.
    if (!watched->property("preeditText").toString().isEmpty())
        return false;
    // Claimed before any window shortcut could take it.
    event->accept();
    // The ShortcutOverride was only claimed; the key press that follows inserts the break, so the
    // break goes in once.
    if (event->type() == QEvent::KeyPress)
        breakLine(*watched);
    return true;
}

void ShiftReturnBreaksLine::breakLine(QObject& field)
{
    if (field.property("readOnly").toBool())
        return;
    int start = field.property("selectionStart").toInt();
    int end = field.property("selectionEnd").toInt();
    // The selection is removed first; the caret then sits where the selection began, which is
    // where the break goes.
    if (start != end)
        QMetaObject::invokeMethod(&field, "remove", Q_ARG(int, start), Q_ARG(int, end));
    int cursor = field.property("cursorPosition").toInt();
    QMetaObject::invokeMethod(&field, "insert", Q_ARG(int, cursor), Q_ARG(QString, QStringLiteral("\n")));
}

} // namespace zephra
