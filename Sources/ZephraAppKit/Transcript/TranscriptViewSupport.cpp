/*
 * Gives the transcript views a set of helpers. Each one converts its QString or QVariant arguments
 * to UTF-8 or to core enums, calls a core text or formatting routine, and converts the result
 * back. The shared state is a link opener, which defaults to the desktop URL handler, and the home
 * path read at construction. Link clicks go through LinkPolicy, and links that need asking about
 * are confirmed in an overlay before they open.
 */
#include "ZephraAppKit/Transcript/TranscriptViewSupport.h"

#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Inspector/ContextMeter.h"
#include "ZephraAppKit/Inspector/InspectorFormat.h"
#include "ZephraAppKit/Transcript/LinkPolicy.h"
#include "ZephraAppKit/Transcript/MediaCardText.h"
#include "ZephraAppKit/Transcript/RenderedMarkdown.h"
#include "ZephraTranscriptCore/ActivityStatus.h"
#include "ZephraTranscriptCore/LineDiff.h"
#include "ZephraTranscriptCore/NextSteps.h"
#include "ZephraTranscriptCore/ThinkingText.h"
#include "ZephraModelKit/Support/VisibleText.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>

namespace zephra {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The home path is read only here, so later changes to it do not affect abbreviatePath.
TranscriptViewSupport::TranscriptViewSupport(QObject* parent)
    : QObject(parent)
    , m_opener([](const QUrl& url) { QDesktopServices::openUrl(url); })
    , m_home(QDir::homePath())
{
}

QVariantList TranscriptViewSupport::markdown(const QString& text, bool streaming) const
{
    return RenderedMarkdown::of(text, streaming);
}

// A null or invalid language is never runnable. Names compare case-insensitively, so "Bash" and
// "SH" both count.
bool TranscriptViewSupport::runnable(const QVariant& language) const
{
    if (!language.isValid() || language.isNull())
        return false;
    QString lower = language.toString().toLower();
    return lower == "bash" || lower == "sh" || lower == "zsh" || lower == "shell";
}

QString TranscriptViewSupport::visibleCommand(const QString& command) const
{
    return qstring(VisibleText::shown(utf8(command), VisibleText::terminalCommand));
}

// "ignore", and any value the switch does not name, gives "ignore".
QString TranscriptViewSupport::linkAction(const QString& link) const
{
    switch (LinkPolicy::classify(link)) {
    case LinkPolicy::Action::open: return "open";
    case LinkPolicy::Action::ask: return "ask";
    case LinkPolicy::Action::ignore: break;
    }
    return "ignore";
}

void TranscriptViewSupport::activateLink(const QString& link)
{
    // Parsed with the same trimming and strict mode that classify uses, so the URL that opens is
    // the one that was judged.
    QUrl url(link.trimmed(), QUrl::StrictMode);
    switch (LinkPolicy::classify(link)) {
    case LinkPolicy::Action::open:
        m_opener(url);
        return;
    case LinkPolicy::Action::ask: {
        // The confirm callback may run after this object is destroyed; the QPointer then turns it
        // into a no-op.
        QPointer<TranscriptViewSupport> self(this);
        ZROverlays::shared().confirm("Abrir este endereço?",
            "O endereço não é uma página da web: " + utf8(visibleCommand(link.trimmed()))
                + "\nAbra só se você confia em quem o escreveu.",
            "Abrir", false, [self, url] {
                if (self)
                    self->m_opener(url);
            });
        return;
    }
    case LinkPolicy::Action::ignore:
        return;
    }
}

QVariantMap TranscriptViewSupport::nextSteps(const QString& answer) const
{
    auto split = NextSteps::split(utf8(answer));
    QStringList steps;
    for (const auto& step : split.steps)
        steps.push_back(qstring(step));
    return { { "text", qstring(split.text) }, { "steps", steps } };
}

QString TranscriptViewSupport::thinkingHeading(const QString& text) const
{
    auto heading = ThinkingText::latestHeading(utf8(text));
    // When there is no heading, the result is an empty string.
    return heading ? qstring(*heading) : QString();
}

QString TranscriptViewSupport::thinkingNormalized(const QString& text) const
{
    return qstring(ThinkingText::normalized(utf8(text)));
}

QString TranscriptViewSupport::elapsedText(double seconds) const
{
    return qstring(ActivityStatus::elapsedText(seconds));
}

QString TranscriptViewSupport::modelLabel(const QString& modelName) const
{
    // Takes the last non-empty segment after '/': "org/model" gives "model", "a/b/" gives "b", and
    // "" or "/" gives an empty string.
    auto parts = modelName.split('/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.back();
}

QString TranscriptViewSupport::toolOutput(const QString& output) const
{
    // The limit counts UTF-16 code units, not characters.
    constexpr qsizetype limit = 6000;
    if (output.size() <= limit)
        return output;
    qsizetype cut = limit;
    // For example, a high surrogate at index 5999 lowers the cut to 5999, which drops the whole
    // pair.
    if (output.at(cut - 1).isHighSurrogate()) // never split a character in two
        --cut;
    return output.left(cut) + "\n…";
}

QVariantMap TranscriptViewSupport::diffCounts(const QVariantList& diff) const
{
    std::vector<DiffLine> lines;
    lines.reserve(static_cast<std::size_t>(diff.size()));
    for (const auto& entry : diff) {
        QString kind = entry.toMap().value("kind").toString();
        // Only each entry's kind is read. Any kind other than "added" or "removed", including a
        // missing one, counts as context, and the lines carry no text.
        lines.push_back({ kind == "added" ? DiffLine::Kind::added
                : kind == "removed"      ? DiffLine::Kind::removed
                                         : DiffLine::Kind::context,
            {} });
    }
    auto counts = LineDiff::counts(lines);
    return { { "added", qlonglong(counts.added) }, { "removed", qlonglong(counts.removed) } };
}

QString TranscriptViewSupport::toolIcon(const QString& name) const
{
    // Keys match exactly, case included; any other tool name gets the wrench icon.
    static const QHash<QString, QString> icons {
        { "Bash", "terminal" },
        { "Read", "doc.text" },
        { "Edit", "pencil" },
        { "Write", "pencil" },
        { "Glob", "magnifyingglass" },
        { "Grep", "magnifyingglass" },
        { "WebFetch", "globe" },
        { "WebSearch", "globe.americas" },
        { "Agent", "person.2" },
        { "TodoWrite", "checklist" },
    };
    return icons.value(name, "wrench.and.screwdriver");
}

QString TranscriptViewSupport::abbreviatePath(const QString& path) const
{
    // Empty or non-absolute paths come back unchanged; only paths that start with '/' are
    // shortened against the home path.
    if (path.isEmpty() || !path.startsWith('/'))
        return path;
    return qstring(InspectorFormat::displayPath(utf8(path), utf8(m_home)));
}

QString TranscriptViewSupport::mediaWhat(const QString& tool) const
{
    return qstring(MediaCardText::what(utf8(tool)));
}

QString TranscriptViewSupport::mediaStatus(const QVariantMap& card) const
{
    std::vector<MediaJob::Status> jobs;
    for (const auto& job : card.value("jobs").toList()) {
        QString status = job.toMap().value("status").toString();
        // Any status other than "done" or "failed", including a missing one, counts as pending. A
        // missing "stalled" reads as false.
        jobs.push_back(status == "done" ? MediaJob::Status::done
                : status == "failed"    ? MediaJob::Status::failed
                                        : MediaJob::Status::pending);
    }
    return qstring(MediaCardText::status(utf8(card.value("tool").toString()), jobs, card.value("stalled").toBool()));
}

QString TranscriptViewSupport::shortCount(qint64 count) const
{
    return qstring(ContextMeter::shortText(count));
}

void TranscriptViewSupport::copyText(const QString& text) const
{
    // Acts only when a clipboard object is returned, and clears the old contents before setting
    // the text.
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

} // namespace zephra
