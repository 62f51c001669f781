// The composer's side of the session view model, for QML: the queue, mode,
// model, effort, context meter and tool groups as plain values, and the
// operations the composer calls, over what the model already does.
#include "ZephraAppKit/Session/SessionViewModel.h"

#include "ZephraModelKit/ModelProvider.h"

namespace zephra {

namespace {

// Converts UTF-8 text to a QString by explicit length, so embedded NUL bytes are kept rather than
// ending the text.
QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Maps each meter level to the lowercase word QML compares against. The return after the switch
// covers a value outside the three enumerators and falls back to "normal".
QString levelText(ContextMeter::Level level)
{
    switch (level) {
    case ContextMeter::Level::normal:
        return QStringLiteral("normal");
    case ContextMeter::Level::warning:
        return QStringLiteral("warning");
    case ContextMeter::Level::critical:
        return QStringLiteral("critical");
    }
    return QStringLiteral("normal");
}

} // namespace

QVariantList SessionViewModel::queuedList() const
{
    QVariantList list;
    for (const auto& message : m_queued)
        list.append(QVariantMap { { "id", qt(message.id.upperText()) }, { "text", qt(message.text) } });
    return list;
}


// An empty QString means no effort is set, which effortLabel shows as "Auto".
QString SessionViewModel::effortText() const { return m_effort ? qt(toText(*m_effort)) : QString(); }

QVariantList SessionViewModel::toolGroupList() const
{
    QVariantList list;
    // "tools" carries only the group's tool count, not the tools themselves.
    for (const auto& group : m_toolGroups)
        list.append(QVariantMap {
            { "id", qt(group.id) },
            { "title", qt(group.title) },
            { "enabled", group.enabled },
            { "tools", static_cast<int>(group.tools.size()) },
        });
    return list;
}

QVariant SessionViewModel::contextMap(const std::optional<ContextMeter>& meter)
{
    // Without a meter, QML receives an invalid QVariant, which it reads as undefined.
    if (!meter)
        return {};
    QVariantList parts;
    for (const auto& part : meter->parts())
        parts.append(QVariantMap { { "title", qt(part.title) }, { "tokens", static_cast<qint64>(part.tokens) } });
    // Counts go out as qint64 so QVariant holds them without loss. "compactAt" stays invalid when
    // the meter has no compaction point.
    return QVariantMap {
        { "tokens", static_cast<qint64>(meter->tokens) },
        { "window", static_cast<qint64>(meter->window) },
        { "compactAt", meter->compactAt ? QVariant(static_cast<qint64>(*meter->compactAt)) : QVariant() },
        { "cached", static_cast<qint64>(meter->cached()) },
        { "summary", qt(meter->summary()) },
        { "parts", parts },
        { "fraction", meter->fraction() },
        { "percent", static_cast<qint64>(meter->percent()) },
        { "level", levelText(meter->level()) },
    };
}

QVariant SessionViewModel::unqueueMessage(const QString& id)
{
    // An id that does not parse as a UUID returns an invalid QVariant and leaves the queue
    // untouched.
    auto parsed = UUID::parse(id.toStdString());
    if (!parsed)
        return {};
    auto text = unqueue(*parsed);
    // Returns the removed message's text, or an invalid QVariant when unqueue found no message
    // with that id.
    return text ? QVariant(qt(*text)) : QVariant();
}

void SessionViewModel::selectModelID(const QString& id) { selectModel(id.toStdString()); }

void SessionViewModel::setEffortLevel(const QString& level)
{
    // An empty level clears the effort. A non-empty text that reasoningEffortFromText rejects is
    // ignored without any change.
    if (level.isEmpty()) {
        setEffort(std::nullopt);
        return;
    }
    if (auto parsed = reasoningEffortFromText(level.toStdString()))
        setEffort(*parsed);
}

void SessionViewModel::setToolGroupEnabled(const QString& id, bool enabled) { setToolGroup(id.toStdString(), enabled); }

} // namespace zephra
