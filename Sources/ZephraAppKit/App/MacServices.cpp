/*
 * Connects the application's model, account and chat objects to the background services. The
 * constructor builds hooks through which the background services call back into this hub, then
 * builds the services around them, either with the injected maker or with notifications
 * unavailable and no hot key. Windows report what they show through report, which picks one
 * focused id and calls onSeen. show routes a conversation to a detached window or to a mode of the
 * main window through openWindow and showMode. beginLaunch starts the background work once, and
 * the destructor stops it.
 */
#include "ZephraAppKit/App/MacServices.h"

#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/ChatHolder.h"
#include "ZephraAppKit/Background/ConversationRef.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

namespace zephra {

namespace {

// Where no desktop services are wanted (tests, a hub made on its own): the
// hot key is reported unavailable and nothing is grabbed.
class NoHotKey final : public HotKeyRegistrar {
public:
    // Reported unavailable with a zero value, so no key is ever registered.
    HotKeyRegistration registerKey(const HotKeySpec&) override { return { HotKeyRegistration::Case::unavailable, 0 }; }
    void unregister() override { }
    bool isReservedBySystem(const HotKeySpec&) override { return false; }
};

} // namespace

MacServices::MacServices(QObject* parent)
    : MacServices(Dependencies {}, parent)
{
}

MacServices::MacServices(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_model(dependencies.model)
    , m_account(dependencies.account)
    , m_chat(dependencies.chat)
{
    // Without an injected store an in-memory one is made, so the background services always
    // receive a store.
    auto defaults = dependencies.defaults ? dependencies.defaults : PreferencesStore::inMemory();
    // Every hook holds the hub weakly: the services may outlive a call into it.
    QPointer<MacServices> self(this);
    BackgroundServices::Hooks hooks;
    hooks.show = [self](const ConversationRef& conversation) {
        if (self)
            self->show(conversation);
    };
    hooks.hasOwnWindow = [self](const ConversationRef& conversation) {
        // Only code sessions can have their own window; chat and studio items always give false.
        return self && self->m_model && conversation.kind == ConversationRef::Kind::code
            && self->m_model->detached().count(conversation.id) > 0;
    };
    hooks.signedIn = [self] { return self && self->signedIn(); };
    hooks.chatStore = [self]() -> std::shared_ptr<ChatStore> {
        return self && self->m_chat ? self->m_chat->store() : nullptr;
    };
    hooks.showChat = [self](std::shared_ptr<ChatConversation> conversation) {
        if (self)
            self->showChat(std::move(conversation));
    };
    hooks.showMainWindow = [self] {
        if (self)
            self->openMain();
    };
    // The maker gets the same defaults and hooks the built-in set would get.
    if (dependencies.makeBackground)
        m_background = dependencies.makeBackground(defaults, std::move(hooks));
    else
        m_background = std::make_unique<BackgroundServices>(
            defaults, std::make_unique<UnavailableNotifications>(), std::make_unique<NoHotKey>(), std::move(hooks));
}

MacServices::~MacServices()
{
    // The hot key goes back to the desktop before the process ends.
    m_background->stop();
}

bool MacServices::beginLaunch()
{
    // A second call does nothing and returns false, so the launch work and onLaunch run at most
    // once per hub.
    if (m_launched)
        return false;
    m_launched = true;
    m_background->beginLaunch();
    if (onLaunch)
        onLaunch();
    return true;
}

void MacServices::report(const std::string& window, const std::optional<std::string>& focused)
{
    // Forwarded before the local map changes, so the background services see every report even
    // when the focused id stays the same.
    m_background->report(window, focused);
    if (focused)
        m_windowFocus[window] = *focused;
    else
        m_windowFocus.erase(window);
    std::optional<std::string> next;
    // The focus comes from the window whose name sorts first: with "detached-session" showing A
    // and "main" showing B, A is focused.
    if (!m_windowFocus.empty())
        next = m_windowFocus.begin()->second;
    // An unchanged focus emits nothing and does not call onSeen again.
    if (next == m_focused)
        return;
    m_focused = std::move(next);
    emit focusedChanged();
    if (m_focused && onSeen)
        onSeen(*m_focused);
}

void MacServices::report(const QString& window, const QString& focused)
{
    // An empty QString from QML means the window shows nothing.
    report(window.toStdString(), focused.isEmpty() ? std::nullopt : std::optional(focused.toStdString()));
}

void MacServices::open(const ConversationRef& conversation)
{
    m_background->open(conversation);
}

void MacServices::watchSession(SessionViewModel* session, const std::string& id, const std::filesystem::path& project)
{
    QPointer<AppModel> model = m_model;
    m_background->watchSession(session, id, project, [model, id] {
        // The model is held weakly; once it is gone the title falls back to the fixed text.
        return model ? model->sessionTitle(id) : std::string("Conversa");
    });
}

void MacServices::watch(const std::shared_ptr<ChatConversation>& conversation)
{
    if (conversation)
        m_background->watchChat(conversation);
}

// The background services have marked the conversation seen; this puts it
// on screen.
void MacServices::show(const ConversationRef& conversation)
{
    switch (conversation.kind) {
    case ConversationRef::Kind::code:
        // A detached session goes to its own window and the main window is left alone; with no
        // opener set yet, nothing appears.
        if (m_model && m_model->detached().count(conversation.id)) {
            if (openWindow)
                openWindow("detached-session", conversation.id);
            return;
        }
        if (showMode)
            showMode(WindowMode::code);
        // The mode is switched before the main window opens, then the model opens the session.
        openMain();
        if (m_model)
            m_model->openSession(conversation.id, conversation.project);
        return;
    case ConversationRef::Kind::chat:
        // The chat is requested through the holder first, so chat mode finds it when the main
        // window shows that mode.
        if (m_chat)
            m_chat->show(conversation.id);
        if (showMode)
            showMode(WindowMode::chat);
        openMain();
        return;
    case ConversationRef::Kind::studio:
        if (showMode)
            showMode(WindowMode::studio);
        openMain();
        return;
    }
}

void MacServices::showChat(std::shared_ptr<ChatConversation> conversation)
{
    // Same order as a chat in show: request first, then mode, then window.
    if (m_chat)
        m_chat->setRequested(std::move(conversation));
    if (showMode)
        showMode(WindowMode::chat);
    openMain();
}

void MacServices::openMain()
{
    if (openWindow)
        openWindow("main", std::nullopt);
}

bool MacServices::signedIn() const
{
    // Signed in needs both a signed-in account and a chat store in the holder.
    return m_account && m_account->isSignedIn() && m_chat && m_chat->store();
}

QString MacServices::focusedText() const { return m_focused ? QString::fromStdString(*m_focused) : QString(); }

QObject* MacServices::backgroundObject() const { return m_background.get(); }

} // namespace zephra
