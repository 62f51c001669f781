/*
 * Turns activity events and finished studio videos into desktop notices through a
 * NotificationCenterClient, gated by the user's switch kept in the preferences store. handle and
 * videoReady build a LocalNotice and pass it to deliver. deliver asks the center for the current
 * permission, posts only when it is allowed, and requests permission first when it is
 * undetermined. Each asynchronous answer holds a QPointer, so an answer arriving after destruction
 * does nothing. opened removes a conversation's delivered notices by thread id.
 */
#include "ZephraAppKit/Background/SystemNotifications.h"

#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/Support/Text.h"

#include <QPointer>

namespace zephra {

// A switch never stored reads as on.
SystemNotifications::SystemNotifications(NotificationCenterClient& center, std::shared_ptr<PreferencesStore> defaults, QObject* parent)
    : QObject(parent)
    , m_center(center)
    , m_defaults(std::move(defaults))
    , m_isEnabled(m_defaults->boolean(enabledKey).value_or(true))
{
}

void SystemNotifications::setEnabled(bool on)
{
    m_defaults->set(enabledKey, on);
    // The store write above is unconditional; the signal fires only when the in-memory value
    // actually changed.
    if (assignChanged(m_isEnabled, on))
        emit isEnabledChanged();
}

void SystemNotifications::setPermission(NotificationPermission permission)
{
    if (assignChanged(m_permission, permission))
        emit permissionChanged();
}

void SystemNotifications::refreshPermission()
{
    // The answer may come after this object is gone; the guard then drops it.
    QPointer<SystemNotifications> self(this);
    m_center.currentPermission([self](NotificationPermission permission) {
        if (self)
            self->setPermission(permission);
    });
}

LocalNotice SystemNotifications::notice(const ActivityEvent& event)
{
    // A title that is blank after trimming falls back to a generic name, so the body never quotes
    // an empty name.
    std::string name(text::trimmingWhitespaceAndNewlines(event.title));
    if (name.empty())
        name = "Nova conversa";
    LocalNotice notice;
    // The conversation id doubles as the thread id, which opened() later passes to
    // removeDelivered.
    notice.thread = event.conversation.id;
    notice.conversation = event.conversation;
    // An attention alert without its payload takes the finished branch, so the payload is never
    // read when absent.
    if (event.alert.kind == SessionAlert::Case::attention && event.alert.attention) {
        notice.title = "Tessaly precisa de você";
        notice.category = LocalNotice::Category::attention;
        // Anything that is not a Question is an Approval, the only other alternative of the
        // variant, whose tool name is quoted.
        if (auto* question = std::get_if<SessionAttention::Question>(&event.alert.attention->kind))
            notice.body = "«" + name + "» tem uma pergunta: " + question->text;
        else
            notice.body = "«" + name + "» espera sua aprovação: " + std::get<SessionAttention::Approval>(event.alert.attention->kind).tool;
    } else {
        notice.title = "Resposta pronta";
        notice.category = LocalNotice::Category::finished;
        notice.body = "em «" + name + "»";
    }
    return notice;
}

void SystemNotifications::handle(const ActivityEvent& event, bool appActive)
{
    // Nothing is sent while the switch is off, or while the app is active and the event's
    // conversation has focus; an unfocused conversation still notifies in an active app.
    if (!m_isEnabled || (appActive && event.focused))
        return;
    deliver(notice(event));
}

void SystemNotifications::videoReady(const std::string& id, const std::string& prompt, bool appActive, bool focused)
{
    if (!m_isEnabled || (appActive && focused))
        return;
    // The body is the prompt cut to 80 grapheme clusters; the video id serves both as thread and
    // as studio reference.
    deliver({"Vídeo pronto", std::string(text::graphemePrefix(prompt, 80)), id, LocalNotice::Category::finished,
        ConversationRef::studio(id)});
}

void SystemNotifications::opened(const std::string& thread)
{
    m_center.removeDelivered(thread);
}

// Re-reads the permission at every notice, so a change in the desktop's
// settings counts at the next one; asks only while it is undetermined.
void SystemNotifications::deliver(LocalNotice notice)
{
    QPointer<SystemNotifications> self(this);
    // The lambda is mutable so the captured notice can be moved again into the permission
    // request's callback.
    m_center.currentPermission([self, notice = std::move(notice)](NotificationPermission permission) mutable {
        if (!self)
            return;
        self->setPermission(permission);
        if (permission == NotificationPermission::allowed) {
            self->m_center.post(notice);
            return;
        }
        // Denied or any other answer drops the notice without asking the user.
        if (permission != NotificationPermission::notDetermined)
            return;
        self->m_center.requestPermission([self, notice = std::move(notice)](bool granted) {
            if (!self)
                return;
            // The permission is updated from the request's answer before posting, so isDenied
            // reflects a refusal at once.
            self->setPermission(granted ? NotificationPermission::allowed : NotificationPermission::denied);
            if (granted)
                self->m_center.post(notice);
        });
    });
}

} // namespace zephra
