/*
 * Implements SidebarUI's setters and QML accessors. Most setters store the value and emit their
 * signal only when assignChanged reports a change. String properties convert between QString and
 * std::string. The selection is a map keyed by entry id.
 */
#include "ZephraAppKit/Sidebar/SidebarUI.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/Support/ObservedValue.h"

namespace zephra {

// For project "/a" and session "s1" this gives "/a#s1".
std::string SidebarUI::SessionTarget::id() const
{
    return ProjectPath::standardised(project) + "#" + summary.id;
}

SidebarUI::SidebarUI(QObject* parent)
    : QObject(parent)
{
}

// Always emits, as the target has no equality to compare.
void SidebarUI::setRenaming(std::optional<SessionTarget> target)
{
    m_renaming = std::move(target);
    emit renamingChanged();
}

void SidebarUI::setNewTitle(std::string title)
{
    if (assignChanged(m_newTitle, std::move(title)))
        emit newTitleChanged();
}

void SidebarUI::setDeleting(std::vector<Entry> entries)
{
    if (assignChanged(m_deleting, std::move(entries)))
        emit deletingChanged();
}

void SidebarUI::setDeletingTitle(std::string title)
{
    if (assignChanged(m_deletingTitle, std::move(title)))
        emit deletingTitleChanged();
}

void SidebarUI::setNaming(std::optional<Naming> naming)
{
    if (assignChanged(m_naming, std::move(naming)))
        emit namingChanged();
}

void SidebarUI::setSectionName(std::string name)
{
    if (assignChanged(m_sectionName, std::move(name)))
        emit sectionNameChanged();
}

void SidebarUI::setSelected(std::map<std::string, Entry> selected)
{
    if (assignChanged(m_selected, std::move(selected)))
        emit selectedChanged();
}

// erase returns 0 only when the id is absent, so the entry is added. Either way, exactly one
// signal follows.
void SidebarUI::toggleSelected(const Entry& entry)
{
    if (m_selected.erase(entry.id) == 0)
        m_selected.emplace(entry.id, entry);
    emit selectedChanged();
}

void SidebarUI::select(const std::vector<Entry>& entries)
{
    for (const auto& entry : entries) {
        auto found = m_selected.find(entry.id);
        // An entry already stored and equal is skipped without a signal.
        if (found != m_selected.end() && found->second == entry)
            continue;
        m_selected.insert_or_assign(entry.id, entry);
        // Emits once per stored entry, so three new entries give three signals.
        emit selectedChanged();
    }
}

QString SidebarUI::namingKind() const
{
    if (!m_naming)
        return {};
    return std::holds_alternative<NewSection>(*m_naming) ? QStringLiteral("newSection") : QStringLiteral("renameSection");
}

bool SidebarUI::isSelected(const QString& id) const
{
    // Selection keys are entry ids, so the QML id is converted before the lookup.
    return m_selected.contains(id.toStdString());
}

QString SidebarUI::newTitleText() const
{
    return QString::fromStdString(m_newTitle);
}

void SidebarUI::setNewTitleText(const QString& text)
{
    setNewTitle(text.toStdString());
}

QString SidebarUI::deletingTitleText() const
{
    return QString::fromStdString(m_deletingTitle);
}

QString SidebarUI::sectionNameText() const
{
    return QString::fromStdString(m_sectionName);
}

void SidebarUI::setSectionNameText(const QString& text)
{
    setSectionName(text.toStdString());
}

} // namespace zephra
