/*
 * Hands a SessionViewModel's announcements to the views. `setSession` installs a `Hook` as the
 * model's `onAnnouncement`, and the hook forwards through a QPointer to `announce`. `unhook`
 * removes the callback only while it is still this announcer's hook. `announce` clears the text
 * before setting it, so a repeated text still emits a change.
 */
#include "ZephraAppKit/Session/SessionAnnouncer.h"

#include "ZephraAppKit/Session/SessionViewModel.h"

namespace zephra {

// The session's callback: a type of its own, so an announcer can tell its
// hook from another's before taking it off.
struct SessionAnnouncer::Hook {
    // Becomes null when the announcer is destroyed, so a hook left on the model then does nothing.
    QPointer<SessionAnnouncer> announcer;

    void operator()(const std::string& text) const
    {
        if (announcer)
            announcer->announce(QString::fromStdString(text));
    }
};

SessionAnnouncer::SessionAnnouncer(QObject* parent)
    : QObject(parent)
{
}

SessionAnnouncer::~SessionAnnouncer() { unhook(); }

QObject* SessionAnnouncer::session() const { return m_session.data(); }

void SessionAnnouncer::setSession(QObject* session)
{
    // An object that is not a SessionViewModel casts to null and is treated as clearing the
    // session.
    auto* model = qobject_cast<SessionViewModel*>(session);
    // Setting the same model again neither rehooks nor emits.
    if (model == m_session.data())
        return;
    unhook();
    m_session = model;
    if (model)
        model->onAnnouncement = Hook { this };
    emit sessionChanged();
}

void SessionAnnouncer::unhook()
{
    if (!m_session)
        return;
    // `target<Hook>` is null when the callback is not a `Hook`. The pointer check leaves another
    // announcer's hook in place.
    auto* hook = m_session->onAnnouncement.target<Hook>();
    if (hook && hook->announcer == this)
        m_session->onAnnouncement = nullptr;
}

void SessionAnnouncer::announce(const QString& text)
{
    // Empty texts are ignored and never clear the current one.
    if (text.isEmpty())
        return;
    if (!m_text.isEmpty()) {
        m_text.clear();
        emit textChanged();
    }
    m_text = text;
    emit textChanged();
    emit announced(text);
}

} // namespace zephra
