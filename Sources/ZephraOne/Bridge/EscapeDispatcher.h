#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QQuickWindow;

namespace zephra {

class EscapeClaim;

// The one owner of the Escape key in a window. Views that close on Escape
// (panels, menus, suggestion lists, cards) hold an `EscapeClaim`; the
// dispatcher takes the key before the focused item sees it and gives it to
// the most recently activated claim alone, so two views never both act on
// one press. Without an active claim the key goes on as usual.
class EscapeDispatcher : public QObject {
    Q_OBJECT

public:
    // The window's dispatcher, made on first use; it lives as the window's child.
    static EscapeDispatcher* of(QQuickWindow* window);

    void activate(EscapeClaim* claim);
    void release(EscapeClaim* claim);
    EscapeClaim* current() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EscapeDispatcher(QQuickWindow* window);

    std::vector<QPointer<EscapeClaim>> m_claims; // oldest first
};

} // namespace zephra
