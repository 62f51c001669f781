#pragma once

#include "ZephraModelKit/Support/UUID.h"

#include <QObject>
#include <QPointF>
#include <QVariant>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWindow;

namespace zephra {

// The process-wide store of in-window overlays: one toast, one confirmation
// card with a queue behind it, one context menu, and the windows that have an
// overlay layer. Each window's layer draws what is addressed to it (or to no
// window). GUI thread only.
class ZROverlays : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant toast READ toastValue NOTIFY toastChanged)
    Q_PROPERTY(QVariant confirmation READ confirmationValue NOTIFY confirmationChanged)
    Q_PROPERTY(QVariant menu READ menuValue NOTIFY menuChanged)

public:
    struct Toast {
        UUID id;
        std::string text;
        std::string icon;
        std::optional<int> window;

        bool operator==(const Toast&) const = default;
    };

    struct Confirmation {
        UUID id;
        std::optional<int> window;
        std::string title;
        std::string message;
        std::string actionTitle;
        bool destructive = false;
        std::function<void()> action;
    };

    struct MenuItem {
        UUID id = UUID::random();
        std::string title;
        std::string icon;
        std::optional<std::string> shortcut;
        bool destructive = false;
        bool enabled = true;
        // A submenu; an item with children opens it instead of acting.
        std::optional<std::vector<std::optional<MenuItem>>> children;
        std::function<void()> action = [] {};
    };
    using MenuEntries = std::vector<std::optional<MenuItem>>; // none = separator

    struct Menu {
        UUID id;
        std::optional<int> window;
        QPointF point; // top-left of the panel, window content coordinates
        MenuEntries items;
    };

    // Runs `fire` after `seconds` on the GUI thread; the returned function
    // cancels it. Tests install a clock of their own.
    using Scheduler = std::function<std::function<void()>(double seconds, std::function<void()> fire)>;
    using KeyWindow = std::function<std::optional<int>()>;

    static constexpr double toastSeconds = 2.5;

    static ZROverlays& shared();
    ZROverlays(Scheduler scheduler, KeyWindow keyWindow, UUIDSource ids = defaultUUIDSource(), QObject* parent = nullptr);
    ~ZROverlays() override;

    const std::optional<Toast>& toast() const { return m_toast; }
    const std::optional<Confirmation>& confirmation() const { return m_confirmation; }
    const std::optional<Menu>& menu() const { return m_menu; }
    std::size_t waitingCount() const { return m_waiting.size(); }
    const std::set<int>& layers() const { return m_layers; }

    void show(const std::string& text, const std::string& icon);
    void confirm(const std::string& title, const std::string& message, const std::string& actionTitle, bool destructive,
        std::function<void()> action);
    void showMenu(QPointF point, std::optional<int> window, MenuEntries items);

    // The number a window is known by; given on first use, kept for its life.
    Q_INVOKABLE int windowNumber(QWindow* window);
    Q_INVOKABLE void show(const QString& text, const QString& icon);
    Q_INVOKABLE void resolve(bool confirmed);
    Q_INVOKABLE void closeMenu();
    Q_INVOKABLE void registerWindow(int window);
    Q_INVOKABLE void unregisterWindow(int window);
    // Chooses a menu entry: `index` in the menu, `childIndex` in its submenu
    // (or -1). Only an enabled entry without children acts: the menu closes,
    // then the action runs.
    Q_INVOKABLE void chooseMenuItem(const QString& menuId, int index, int childIndex = -1);
    // The letter shortcut of a key press: the first enabled entry without
    // children whose one-letter shortcut matches, top level before the open
    // submenu's children. False when nothing matched (the key travels on).
    Q_INVOKABLE bool chooseByKey(const QString& key, int openChild = -1);

    QVariant toastValue() const;
    QVariant confirmationValue() const;
    QVariant menuValue() const;

signals:
    void toastChanged();
    void confirmationChanged();
    void menuChanged();

private:
    std::optional<int> targetWindow() const;
    void setToast(std::optional<Toast> toast);
    void showNextWaiting();
    void choose(const MenuItem& item);

    Scheduler m_scheduler;
    KeyWindow m_keyWindow;
    UUIDSource m_ids;
    std::optional<Toast> m_toast;
    std::optional<Confirmation> m_confirmation;
    std::optional<Menu> m_menu;
    std::vector<Confirmation> m_waiting;
    std::set<int> m_layers;
    std::function<void()> m_dismissal;
    int m_nextWindowNumber = 1;
};

} // namespace zephra
