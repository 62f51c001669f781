/*
 * Keeps the latest assistant answer, feeds its text without the next-steps block to the Markdown
 * block model and decides when the accessible label is announced. The platform's activation
 * observer keeps `m_listening` current.
 */
#include "ZephraAppKit/Session/LiveAnswer.h"

#include "ZephraTranscriptCore/NextSteps.h"

#include <utility>

namespace zephra {

LiveAnswer::LiveAnswer(QObject* parent)
    : QObject(parent)
{
    QAccessible::installActivationObserver(this);
}

LiveAnswer::~LiveAnswer() { QAccessible::removeActivationObserver(this); }

QString LiveAnswer::accessibilityLabel() const
{
    return QString::fromStdString(TranscriptItem { m_answer }.accessibilityLabel());
}

void LiveAnswer::show(const TranscriptItem::Assistant& answer)
{
    bool streamingChanged = answer.isStreaming != m_answer.isStreaming;
    bool textChanged = answer.text != m_answer.text;
    bool idChanged = answer.id != m_answer.id;
    // An identical answer, as repeated frames bring, changes nothing and signals nothing.
    if (!streamingChanged && !textChanged && !idChanged)
        return;
    m_answer = answer;
    // Streaming is set first: a growing tail is not kept in the caches.
    if (answer.isStreaming)
        m_blocks.setStreaming(true);
    if (textChanged)
        m_blocks.setText(QString::fromStdString(NextSteps::split(answer.text).text));
    m_blocks.setStreaming(answer.isStreaming);
    if (streamingChanged || idChanged || (textChanged && m_listening))
        emit accessibilityLabelChanged();
}

void LiveAnswer::accessibilityActiveChanged(bool active)
{
    // `std::exchange` returns the old value, so only a change from off to on emits, letting a
    // reader that just arrived read the current label.
    if (std::exchange(m_listening, active) != active && active)
        emit accessibilityLabelChanged();
}

} // namespace zephra
