/*
 * Keeps the single toast, the confirmation card with its queue and the context menu, and exposes
 * each to QML as a QVariant property with a change signal. An overlay is addressed to the focused
 * window only when that window has registered a layer, otherwise to no window. Toasts dismiss
 * themselves through the injected scheduler; cards and menus close when answered or chosen, or
 * when their window unregisters. Window numbers live as a dynamic property on each QWindow, which
 * is also how the focused window is identified.
 */
#include "ZephraAppKit/Design/ZROverlays.h"

#include "ZephraAppKit/Support/ObservedValue.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>

#include <memory>

namespace zephra {

namespace {

// Dynamic property holding the number windowNumber gave a window; focusWindowNumber reads the same
// name.
constexpr const char* windowNumberProperty = "zephraWindowNumber";

ZROverlays::Scheduler timerScheduler()
{
    return [](double seconds, std::function<void()> fire) -> std::function<void()> {
        // The timer is shared with the cancel function, so it stays alive as long as the caller
        // keeps that function.
        auto timer = std::make_shared<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(static_cast<int>(seconds * 1000));
        return [timer] { timer->stop(); };
    };
}

std::optional<int> focusWindowNumber()
{
    // A focused window that was never numbered yields no key window, just as no focus does.
    QWindow* window = QGuiApplication::focusWindow();
    if (!window)
        return std::nullopt;
    QVariant number = window->property(windowNumberProperty);
    if (!number.isValid())
        return std::nullopt;
    return number.toInt();
}

QVariant windowValue(const std::optional<int>& window)
{
    return window ? QVariant(*window) : QVariant();
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

QVariantList entriesValue(const ZROverlays::MenuEntries& entries)
{
    QVariantList list;
    for (const auto& entry : entries) {
        QVariantMap row;
        // A separator becomes a row with only `separator` set and no other keys.
        if (!entry) {
            row.insert("separator", true);
            list.append(row);
            continue;
        }
        row.insert("separator", false);
        row.insert("id", text(entry->id.lowerText()));
        row.insert("title", text(entry->title));
        row.insert("icon", text(entry->icon));
        row.insert("shortcut", entry->shortcut ? QVariant(text(*entry->shortcut)) : QVariant());
        row.insert("destructive", entry->destructive);
        row.insert("enabled", entry->enabled);
        row.insert("hasChildren", entry->children.has_value());
        // Submenus are converted recursively; `hasChildren` tells an empty submenu apart from no
        // submenu.
        row.insert("children", entry->children ? entriesValue(*entry->children) : QVariantList());
        list.append(row);
    }
    return list;
}

const ZROverlays::MenuItem* itemAt(const ZROverlays::MenuEntries& entries, int index)
{
    // Null for an index out of range or one that lands on a separator, so callers treat both
    // alike.
    if (index < 0 || index >= static_cast<int>(entries.size()) || !entries[index])
        return nullptr;
    return &*entries[index];
}

} // namespace

ZROverlays& ZROverlays::shared()
{
    static ZROverlays* instance = [] {
        // Lives for the process, owned by the application object.
        auto overlays = std::make_unique<ZROverlays>(timerScheduler(), focusWindowNumber);
        // Parented to the application object so it is destroyed with it; release hands ownership
        // over.
        overlays->setParent(QCoreApplication::instance());
        return overlays.release();
    }();
    return *instance;
}

ZROverlays::ZROverlays(Scheduler scheduler, KeyWindow keyWindow, UUIDSource ids, QObject* parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
    , m_keyWindow(std::move(keyWindow))
    , m_ids(std::move(ids))
{
}

ZROverlays::~ZROverlays()
{
    if (m_dismissal)
        m_dismissal();
}

int ZROverlays::windowNumber(QWindow* window)
{
    // A null window gets 0; assigned numbers start at 1 and only grow, so 0 never names a numbered
    // window.
    if (!window)
        return 0;
    QVariant number = window->property(windowNumberProperty);
    if (number.isValid())
        return number.toInt();
    int assigned = m_nextWindowNumber++;
    window->setProperty(windowNumberProperty, assigned);
    return assigned;
}

std::optional<int> ZROverlays::targetWindow() const
{
    auto key = m_keyWindow ? m_keyWindow() : std::nullopt;
    // The key window counts only if it has a registered layer; otherwise the overlay is addressed
    // to no window.
    if (key && m_layers.contains(*key))
        return key;
    return std::nullopt;
}

void ZROverlays::setToast(std::optional<Toast> toast)
{
    if (assignChanged(m_toast, std::move(toast)))
        emit toastChanged();
}

void ZROverlays::show(const std::string& text, const std::string& icon)
{
    // Cancelling the previous toast's timer gives the new toast its full toastSeconds; exchange
    // empties m_dismissal before the cancel runs.
    if (m_dismissal)
        std::exchange(m_dismissal, {})();
    setToast(Toast { m_ids(), text, icon, targetWindow() });
    // The id ties the timer to this toast: a timer that was cancelled but
    // fires anyway never clears a newer one.
    QPointer<ZROverlays> self(this);
    UUID shown = m_toast->id;
    m_dismissal = m_scheduler(toastSeconds, [self, shown] {
        if (!self || !self->m_toast || self->m_toast->id != shown)
            return;
        // Cleared before the toast, since the timer it cancelled has already fired.
        self->m_dismissal = {};
        self->setToast(std::nullopt);
    });
}

void ZROverlays::show(const QString& text, const QString& icon)
{
    show(text.toStdString(), icon.toStdString());
}

void ZROverlays::confirm(const std::string& title, const std::string& message, const std::string& actionTitle,
    bool destructive, std::function<void()> action)
{
    Confirmation card { m_ids(), targetWindow(), title, message, actionTitle, destructive, std::move(action) };
    // Only one card shows at a time; later requests wait in arrival order.
    if (!m_confirmation) {
        m_confirmation = std::move(card);
        emit confirmationChanged();
        return;
    }
    m_waiting.push_back(std::move(card));
}

void ZROverlays::showNextWaiting()
{
    // A queued card addressed to a window that has closed since could never
    // be answered and would block every card behind it: it is dropped unrun.
    while (!m_waiting.empty()) {
        Confirmation next = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        if (next.window && !m_layers.contains(*next.window))
            continue;
        m_confirmation = std::move(next);
        emit confirmationChanged();
        return;
    }
    // With the queue empty the slot is cleared and the signal still fires, so the layer hides the
    // answered card.
    m_confirmation.reset();
    emit confirmationChanged();
}

void ZROverlays::resolve(bool confirmed)
{
    // The card is moved out first so its action survives the slot being reused by the next card.
    std::optional<Confirmation> closed = std::move(m_confirmation);
    m_confirmation.reset();
    showNextWaiting();
    // After the next card is shown, so a confirmation asked for from inside
    // the action queues behind it.
    if (confirmed && closed && closed->action)
        closed->action();
}

void ZROverlays::showMenu(QPointF point, std::optional<int> window, MenuEntries items)
{
    // A window that is absent or has no registered layer falls back to the rule of targetWindow.
    if (!window || !m_layers.contains(*window))
        window = targetWindow();
    // Replaces any open menu; the new menu gets a fresh id, so choices aimed at the old one no
    // longer match.
    m_menu = Menu { m_ids(), window, point, std::move(items) };
    emit menuChanged();
}

void ZROverlays::closeMenu()
{
    m_menu.reset();
    emit menuChanged();
}

void ZROverlays::registerWindow(int window)
{
    m_layers.insert(window);
}

void ZROverlays::unregisterWindow(int window)
{
    // The layer is erased before resolving, so showNextWaiting also drops queued cards for this
    // window.
    m_layers.erase(window);
    if (m_confirmation && m_confirmation->window == window)
        resolve(false);
    if (m_menu && m_menu->window == window)
        closeMenu();
}

void ZROverlays::choose(const MenuItem& item)
{
    if (!item.enabled || item.children)
        return;
    auto action = item.action; // the menu (and the item with it) goes first
    closeMenu();
    if (action)
        action();
}

void ZROverlays::chooseMenuItem(const QString& menuId, int index, int childIndex)
{
    // A menuId from a menu that has since closed or been replaced does not match, so late choices
    // are ignored.
    if (!m_menu || text(m_menu->id.lowerText()) != menuId)
        return;
    const MenuItem* item = itemAt(m_menu->items, index);
    // With childIndex of 0 or more, the top-level entry must have children; otherwise nothing is
    // chosen.
    if (item && childIndex >= 0)
        item = item->children ? itemAt(*item->children, childIndex) : nullptr;
    if (item)
        choose(*item);
}

bool ZROverlays::chooseByKey(const QString& key, int openChild)
{
    if (!m_menu || key.isEmpty())
        return false;
    // Only the first character of the key counts, compared in lower case: "Ab" matches a shortcut
    // "a" or "A".
    QString pressed = key.left(1).toLower();
    std::vector<const MenuItem*> candidates;
    for (const auto& entry : m_menu->items) {
        if (entry)
            candidates.push_back(&*entry);
    }
    // openChild is the index of the top-level entry whose submenu is open; -1 or an entry without
    // children adds nothing.
    if (const MenuItem* parent = itemAt(m_menu->items, openChild); parent && parent->children) {
        for (const auto& entry : *parent->children) {
            if (entry)
                candidates.push_back(&*entry);
        }
    }
    for (const MenuItem* item : candidates) {
        if (!item->enabled || item->children || !item->shortcut)
            continue;
        QString shortcut = text(*item->shortcut);
        if (shortcut.size() != 1 || !shortcut[0].isLetter())
            continue;
        if (shortcut.toLower() == pressed) {
            choose(*item);
            return true;
        }
    }
    return false;
}

QVariant ZROverlays::toastValue() const
{
    if (!m_toast)
        return {};
    // QML sees the id as lower-case text and a missing window as a null QVariant.
    return QVariantMap { { "id", text(m_toast->id.lowerText()) }, { "text", text(m_toast->text) },
        { "icon", text(m_toast->icon) }, { "window", windowValue(m_toast->window) } };
}

QVariant ZROverlays::confirmationValue() const
{
    if (!m_confirmation)
        return {};
    // The action stays in C++; QML answers only through resolve.
    return QVariantMap { { "id", text(m_confirmation->id.lowerText()) }, { "window", windowValue(m_confirmation->window) },
        { "title", text(m_confirmation->title) }, { "message", text(m_confirmation->message) },
        { "actionTitle", text(m_confirmation->actionTitle) }, { "destructive", m_confirmation->destructive } };
}

QVariant ZROverlays::menuValue() const
{
    if (!m_menu)
        return {};
    return QVariantMap { { "id", text(m_menu->id.lowerText()) }, { "window", windowValue(m_menu->window) },
        { "x", m_menu->point.x() }, { "y", m_menu->point.y() }, { "items", entriesValue(m_menu->items) } };
}

} // namespace zephra
