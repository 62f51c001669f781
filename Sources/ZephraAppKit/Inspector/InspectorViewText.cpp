/*
 * Turns the model's values into the strings and lists the inspector's views show. Most methods
 * pass their arguments to InspectorFormat or ContextMeter and convert the UTF-8 result to QString
 * through the local helper. The branch and connector texts choose their wording from which values
 * are present and the connector's kind. The home folder is read from QDir once at construction and
 * can be replaced through setHome.
 */
#include "ZephraAppKit/Inspector/InspectorViewText.h"

#include "ZephraAppKit/Inspector/ContextMeter.h"
#include "ZephraAppKit/Inspector/InspectorFormat.h"
#include "ZephraAppKit/Support/ObservedValue.h"

#include <QDir>

namespace zephra {

namespace {

QString text(const std::string& value)
{
    // Passing the size explicitly means the whole byte range is converted, not just the part up to
    // a first NUL.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::optional<QString> optionalText(const QVariant& value)
{
    // An invalid QVariant and a null one both count as absent, so a null value from the model
    // yields no text rather than an empty string.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace

InspectorViewText::InspectorViewText(QObject* parent)
    : QObject(parent)
    , m_home(QDir::homePath())
{
}

void InspectorViewText::setHome(const QString& home)
{
    if (assignChanged(m_home, home))
        emit homeChanged();
}

QVariantList InspectorViewText::percentages(const QVariantList& values) const
{
    std::vector<std::int64_t> numbers;
    // Entries that are not numbers become 0 through toLongLong.
    for (const auto& value : values)
        numbers.push_back(value.toLongLong());
    QVariantList result;
    for (auto share : InspectorFormat::percentages(numbers))
        result.push_back(static_cast<qint64>(share));
    return result;
}

QString InspectorViewText::percentLabel(qint64 percent, qint64 tokens) const
{
    return text(InspectorFormat::percentLabel(percent, tokens));
}

QString InspectorViewText::plural(qint64 count, const QString& singular, const QString& pluralForm) const
{
    return text(InspectorFormat::plural(count, singular.toStdString(), pluralForm.toStdString()));
}

QString InspectorViewText::displayPath(const QString& path, const QString& home) const
{
    // An empty `home` argument falls back to the stored home folder.
    return text(InspectorFormat::displayPath(path.toStdString(), (home.isEmpty() ? m_home : home).toStdString()));
}

QString InspectorViewText::count(qint64 tokens) const
{
    return text(ContextMeter::shortText(tokens));
}

QVariant InspectorViewText::branchText(const QVariant& worktree, const QVariant& branch) const
{
    auto tree = optionalText(worktree);
    auto name = optionalText(branch);
    // Worktree "wt" with branch "main" gives "wt · main"; worktree alone gives "wt".
    if (tree)
        return name ? *tree + QStringLiteral(" · ") + *name : *tree;
    // An invalid QVariant is returned when neither is present, which the views see as null.
    return name ? QVariant(*name) : QVariant();
}

QString InspectorViewText::branchAccessibilityLabel(const QVariant& worktree, const QVariant& branch) const
{
    auto tree = optionalText(worktree);
    auto name = optionalText(branch);
    if (tree && name)
        return QStringLiteral("Worktree ") + *tree + QStringLiteral(", branch ") + *name;
    if (tree)
        return QStringLiteral("Worktree ") + *tree;
    if (name)
        return QStringLiteral("Branch ") + *name;
    return {};
}

QVariant InspectorViewText::connectorProblem(const QString& kind, const QString& message) const
{
    // Any other kind, including "connected" or an unknown one, falls through to null.
    if (kind == QLatin1String("failed"))
        return message.isEmpty() ? QStringLiteral("Falhou ao conectar") : message;
    if (kind == QLatin1String("needsLogin"))
        return QStringLiteral("Precisa entrar na conta do serviço");
    return {};
}

QString InspectorViewText::connectorStatus(const QString& kind, int tools, const QString& message) const
{
    if (kind == QLatin1String("failed"))
        return message.isEmpty() ? QStringLiteral("falhou ao conectar") : QStringLiteral("falhou, ") + message;
    if (kind == QLatin1String("needsLogin"))
        return QStringLiteral("precisa de login");
    // Every kind other than "failed" and "needsLogin" is described as connected.
    return QStringLiteral("conectado, ") + plural(tools, QStringLiteral("ferramenta"), QStringLiteral("ferramentas"));
}

QString InspectorViewText::pullRequestLabel(qint64 number, const QString& title, bool isDraft) const
{
    // The number fills %1 before the title fills %2. Number 42, title "Fix", draft gives "Pull
    // request 42: Fix, rascunho".
    QString label = QStringLiteral("Pull request %1: %2").arg(number).arg(title);
    if (isDraft)
        label += QStringLiteral(", rascunho");
    return label;
}

QString InspectorViewText::lastFolder(const QString& folder) const
{
    // "/a/b" gives "…/b", and "/a/b/" gives "…/" because the text after the last slash is empty. A
    // name without a slash gives empty.
    auto slash = folder.lastIndexOf('/');
    if (slash < 0)
        return {};
    return QStringLiteral("…/") + folder.mid(slash + 1);
}

} // namespace zephra
