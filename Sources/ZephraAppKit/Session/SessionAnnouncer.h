#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace zephra {

class SessionViewModel;

// Carries a session's announcements (an approval asked for, a question of
// the agent, an answer ready) to the pane that shows it, where an accessible
// live item speaks them. Setting `session` hooks its `onAnnouncement`; the
// hook is taken off again when the announcer goes or turns to another
// session, unless another announcer has taken the session since. GUI thread.
class SessionAnnouncer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit SessionAnnouncer(QObject* parent = nullptr);
    ~SessionAnnouncer() override;

    QObject* session() const;
    void setSession(QObject* session);
    // The last announcement.
    const QString& text() const { return m_text; }

    // The text is cleared first, then set: each announcement is a change
    // (and brings the live item into view again), also when it repeats the last.
    Q_INVOKABLE void announce(const QString& text);

signals:
    void sessionChanged();
    void textChanged();
    void announced(const QString& text);

private:
    struct Hook;

    void unhook();

    QPointer<SessionViewModel> m_session;
    QString m_text;
};

} // namespace zephra
