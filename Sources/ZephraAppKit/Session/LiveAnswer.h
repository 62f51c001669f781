#pragma once

#include "ZephraAppKit/Transcript/MarkdownBlockModel.h"
#include "ZephraTranscriptCore/TranscriptItem.h"

#include <QAccessible>
#include <QObject>
#include <QString>

namespace zephra {

// The answer that grows on screen, as its row's view reads it: its Markdown
// blocks (the text without its next-steps block) and its accessible label.
// The text stays on this side: a view that read the whole answer on every
// frame would copy it into the script engine each time and keep its garbage
// collector busy. The label is made when read; it is told on every change
// only while an assistive technology listens, and otherwise when the answer
// starts or stops streaming. GUI thread only.
class LiveAnswer final : public QObject, private QAccessible::ActivationObserver {
    Q_OBJECT
    Q_PROPERTY(QObject* blocks READ blocks CONSTANT)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY accessibilityLabelChanged)

public:
    explicit LiveAnswer(QObject* parent = nullptr);
    ~LiveAnswer() override;

    QObject* blocks() { return &m_blocks; }
    const MarkdownBlockModel& blockModel() const { return m_blocks; }
    QString accessibilityLabel() const;

    // The answer as it is now.
    void show(const TranscriptItem::Assistant& answer);

signals:
    void accessibilityLabelChanged();

private:
    void accessibilityActiveChanged(bool active) override;

    // Told by the platform when a screen reader comes or goes.
    bool m_listening = QAccessible::isActive();
    TranscriptItem::Assistant m_answer;
    MarkdownBlockModel m_blocks;
};

} // namespace zephra
