/*
 * Turns picker entries and sections into the QVariantMap rows a QML list shows. entryRow fills one
 * model's keys, and section rows carry the same keys with empty or false values. menu and sections
 * flatten everything into one list in display order.
 */
#include "ZephraAppKit/Account/ModelPickerRows.h"

#include <QVariantMap>

namespace zephra {

namespace {

// Converts using the view's explicit length, so the text need not be null-terminated.
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVariantMap sectionRow(std::string_view title)
{
    // Every key an entry row has is present here as well, so a delegate can read any role without
    // first checking the kind.
    return { { "kind", "section" }, { "id", QString() }, { "title", qtext(title) }, { "provider", QString() },
        { "section", qtext(title) }, { "isFree", false }, { "isPreview", false }, { "badge", QString() },
        { "isCurrent", false } };
}

void appendSections(QVariantList& rows, const std::vector<ModelPickerSection>& sections, std::string_view current)
{
    for (const auto& section : sections) {
        rows.append(sectionRow(section.title));
        for (const auto& entry : section.entries)
            rows.append(ModelPickerRows::entryRow(entry, section.title, current));
    }
}

} // namespace

QVariantMap ModelPickerRows::entryRow(const ModelPickerEntry& entry, std::string_view section, std::string_view current)
{
    // isCurrent is an exact id comparison. Featured rows pass an empty section title.
    return { { "kind", "entry" }, { "id", qtext(entry.id) }, { "title", qtext(entry.label) },
        { "provider", qtext(entry.provider) }, { "section", qtext(section) }, { "isFree", entry.isFree },
        { "isPreview", entry.isPreview }, { "badge", qtext(ModelPickerList::weightBadge(entry.weight).value_or("")) },
        { "isCurrent", entry.id == current } };
}

QVariantList ModelPickerRows::menu(const ModelMenu& menu, std::string_view current)
{
    QVariantList rows;
    for (const auto& entry : menu.featured)
        rows.append(entryRow(entry, "", current));
    appendSections(rows, menu.more, current);
    return rows;
}

QVariantList ModelPickerRows::sections(const std::vector<ModelPickerSection>& sections, std::string_view current)
{
    QVariantList rows;
    appendSections(rows, sections, current);
    return rows;
}

} // namespace zephra
