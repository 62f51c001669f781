/*
 * Runs the background hub: a timer drives activity checks, the tracker's events pass through
 * handle() to the system notifications, and window focus reports decide which conversation counts
 * as on screen. Opening a conversation marks it seen and clears its notices, then either raises
 * its own window through the hooks or writes the main window's mode to the preferences before
 * showing it. The hot key toggles the quick-entry panel, and sending turns its draft into a new
 * chat of the signed-in store. Nothing polls until beginLaunch(), and the destructor calls stop().
 */
#include "ZephraAppKit/Background/BackgroundServices.h"

#include "ZephraAppKit/Background/FreedesktopNotifications.h"
#include "ZephraAppKit/Background/X11HotKeyRegistrar.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <QGuiApplication>
#include <QPointer>

namespace zephra {

// The notifications and the shortcut are built over *m_center and *m_registrar, which works only
// because those members are declared, and so initialised, before them; the `center` and
// `registrar` parameters are already moved-from here.
BackgroundServices::BackgroundServices(std::shared_ptr<PreferencesStore> defaults, std::unique_ptr<NotificationCenterClient> center,
    std::unique_ptr<HotKeyRegistrar> registrar, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_center(std::move(center))
    , m_registrar(std::move(registrar))
    , m_hooks(std::move(hooks))
    , m_notifications(std::make_unique<SystemNotifications>(*m_center, defaults))
    , m_quickEntry(defaults)
    , m_shortcut(std::make_unique<QuickEntryShortcut>(*m_registrar, defaults))
{
    // Every tracker event goes through handle(), so the app-active flag is read per event.
    m_activity.onEvent = [this](const ActivityEvent& event) { handle(event); };
    // The interval is set but the timer is not started; beginLaunch() starts it.
    m_loop.setInterval(checkIntervalMs);
    connect(&m_loop, &QTimer::timeout, this, &BackgroundServices::tick);
}

BackgroundServices::~BackgroundServices()
{
    stop();
}

std::unique_ptr<BackgroundServices> BackgroundServices::forDesktop(std::shared_ptr<PreferencesStore> defaults, Hooks hooks)
{
    auto center = FreedesktopNotifications::make();
    // The cast is null when make() gave the client that denies everything, and then no click
    // handler is wired.
    auto* freedesktop = dynamic_cast<FreedesktopNotifications*>(center.get());
    auto registrar = std::make_unique<X11HotKeyRegistrar>();
    auto* x11 = registrar.get();
    auto services = std::make_unique<BackgroundServices>(std::move(defaults), std::move(center), std::move(registrar), std::move(hooks));
    // The callbacks check this guard and do nothing once the services object is gone.
    QPointer<BackgroundServices> weak(services.get());
    if (freedesktop) {
        freedesktop->onOpen = [weak](const ConversationRef& conversation) {
            if (weak)
                weak->open(conversation);
        };
    }
    x11->onPress = [weak] {
        if (weak)
            weak->toggleQuickEntry();
    };
    return services;
}

bool BackgroundServices::beginLaunch()
{
    if (m_launched)
        return false;
    m_launched = true;
    m_shortcut->start();
    // The first check runs at once instead of waiting one interval.
    tick();
    m_loop.start();
    return true;
}

void BackgroundServices::stop()
{
    m_loop.stop();
    // The destructor calls this too, so at quit it runs twice.
    m_registrar->unregister();
}

void BackgroundServices::tick()
{
    m_activity.check(m_focused);
}

// The activity flag is read when the event happens, not when the notice goes out.
void BackgroundServices::handle(const ActivityEvent& event)
{
    // A supplied hook overrides Qt's own application state.
    bool appActive = m_hooks.appActive ? m_hooks.appActive()
                                       : QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_notifications->handle(event, appActive);
}

void BackgroundServices::report(const std::string& window, const std::optional<std::string>& conversation)
{
    // m_windowFocus is a std::map, so the "first" window is the one whose name sorts lowest: with
    // "b" showing X and "a" showing Y, Y is focused; when "a" reports none, focus moves to X.
    if (conversation)
        m_windowFocus[window] = *conversation;
    else
        m_windowFocus.erase(window);
    std::optional<std::string> first;
    if (!m_windowFocus.empty())
        first = m_windowFocus.begin()->second;
    // An unchanged focus does nothing, so repeated reports do not mark the same conversation
    // again; a change to none marks nothing.
    if (first == m_focused)
        return;
    m_focused = first;
    if (m_focused) {
        m_activity.markSeen(*m_focused);
        m_notifications->opened(*m_focused);
    }
}

void BackgroundServices::open(const ConversationRef& conversation)
{
    // Marked seen and its notices cleared before it is shown, whichever path shows it.
    m_activity.markSeen(conversation.id);
    m_notifications->opened(conversation.id);
    // A conversation in its own window is only brought forward; the main window's mode key is left
    // as it is.
    if (m_hooks.hasOwnWindow && m_hooks.hasOwnWindow(conversation)) {
        if (m_hooks.show)
            m_hooks.show(conversation);
        return;
    }
    // The mode key is written before `show` runs, so the main window is set to this kind when it
    // comes up.
    switch (conversation.kind) {
    case ConversationRef::Kind::code:
        m_defaults->set(windowModeKey, "code");
        break;
    case ConversationRef::Kind::chat:
        m_defaults->set(windowModeKey, "chat");
        break;
    case ConversationRef::Kind::studio:
        m_defaults->set(windowModeKey, "studio");
        break;
    }
    if (m_hooks.show)
        m_hooks.show(conversation);
}

void BackgroundServices::openSession(const QString& id, const QString& project)
{
    // Built through ConversationRef::code, so a trailing "/" on the project is trimmed.
    open(ConversationRef::code(id.toStdString(), project.toStdString()));
}

void BackgroundServices::watchSession(SessionViewModel* session, std::string id, std::filesystem::path project,
    SessionActivity::TitleSource title)
{
    m_activity.watch(session, std::move(id), std::move(project), std::move(title));
}

void BackgroundServices::watchChat(const std::shared_ptr<ChatConversation>& chat)
{
    // The tracker holds only a weak pointer: once the chat is gone its title is "" and its state
    // is none.
    std::weak_ptr<ChatConversation> weak = chat;
    m_activity.watchChat(chat->id(),
        [weak] {
            auto chat = weak.lock();
            return chat ? chat->title() : std::string();
        },
        [weak]() -> std::optional<SessionAlertState> {
            auto chat = weak.lock();
            if (!chat)
                return std::nullopt;
            return SessionAlertState {std::nullopt, chat->isResponding()};
        });
}

void BackgroundServices::toggleQuickEntry()
{
    // Without a panel set, both branches do nothing.
    if (m_panel && m_panel->isVisible())
        m_panel->hide();
    else
        showQuickEntry();
}

void BackgroundServices::showQuickEntry()
{
    if (m_panel)
        m_panel->show();
}

void BackgroundServices::hideQuickEntry()
{
    if (m_panel)
        m_panel->hide();
}

void BackgroundServices::sendQuickEntry()
{
    auto store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr;
    // A missing store or a missing signedIn hook counts as signed out.
    bool signedIn = store && m_hooks.signedIn && m_hooks.signedIn();
    auto outcome = m_quickEntry.submit(signedIn);
    switch (outcome.kind) {
    case QuickEntry::Outcome::Case::ignored:
        return;
    case QuickEntry::Outcome::Case::needsSignIn:
        hideQuickEntry();
        if (m_hooks.showMainWindow)
            m_hooks.showMainWindow();
        return;
    case QuickEntry::Outcome::Case::send:
        break;
    }
    // Reached only for the send outcome; the chat is watched before its first message goes out,
    // and the mode key is written and the panel hidden before showChat runs.
    auto chat = store->newConversation();
    watchChat(chat);
    m_defaults->set(windowModeKey, "chat");
    hideQuickEntry();
    if (m_hooks.showChat)
        m_hooks.showChat(chat);
    chat->send(outcome.text, {});
}

} // namespace zephra
