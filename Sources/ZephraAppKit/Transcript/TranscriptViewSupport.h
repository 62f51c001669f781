#pragma once

#include <QObject>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace zephra {

// What the session and transcript views compute but QML should not: Markdown
// blocks, the link rule, the visible form of a command, the cut texts and
// counts of tool rows, thinking headings, next steps and media card words.
// GUI thread only; QML reaches it as the singleton `Transcript`.
class TranscriptViewSupport : public QObject {
    Q_OBJECT

public:
    using Opener = std::function<void(const QUrl&)>;
    explicit TranscriptViewSupport(QObject* parent = nullptr);
    // Tests replace the desktop's opener.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    Q_INVOKABLE QVariantList markdown(const QString& text, bool streaming) const;
    // A shell language that may run in the session's terminal.
    Q_INVOKABLE bool runnable(const QVariant& language) const;
    // The command as the user must read it before it runs: control and
    // bidirectional characters shown, not obeyed.
    Q_INVOKABLE QString visibleCommand(const QString& command) const;
    // "open", "ask" or "ignore".
    Q_INVOKABLE QString linkAction(const QString& link) const;
    // Opens a web or mail address; asks before any other scheme; ignores a
    // relative link.
    Q_INVOKABLE void activateLink(const QString& link);

    Q_INVOKABLE QVariantMap nextSteps(const QString& answer) const; // {text, steps}
    Q_INVOKABLE QString thinkingHeading(const QString& text) const; // "" without one
    Q_INVOKABLE QString thinkingNormalized(const QString& text) const;
    Q_INVOKABLE QString elapsedText(double seconds) const;
    Q_INVOKABLE QString modelLabel(const QString& modelName) const;
    // Tool output cut at 6,000 characters with "\n…".
    Q_INVOKABLE QString toolOutput(const QString& output) const;
    // {added, removed} of a diff given as [{kind, text}].
    Q_INVOKABLE QVariantMap diffCounts(const QVariantList& diff) const;
    Q_INVOKABLE QString toolIcon(const QString& name) const;
    // The path with the home folder as "~", only as its leading folder.
    Q_INVOKABLE QString abbreviatePath(const QString& path) const;
    Q_INVOKABLE QString mediaWhat(const QString& tool) const;
    // `card`: {tool, jobs: [{status}], stalled}.
    Q_INVOKABLE QString mediaStatus(const QVariantMap& card) const;
    // A token count as "950", "12k", "1,3M".
    Q_INVOKABLE QString shortCount(qint64 count) const;
    // Plain text onto the clipboard, replacing what was there.
    Q_INVOKABLE void copyText(const QString& text) const;

    void setHomeForTests(const QString& home) { m_home = home; }

private:
    Opener m_opener;
    QString m_home;
};

} // namespace zephra
