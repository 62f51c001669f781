#pragma once

#include "ZephraAppKit/Account/ModelPickerList.h"

#include <QVariantList>

#include <string_view>
#include <vector>

namespace zephra {

// The picker's content as rows a QML list shows. Each row is a map:
//   kind       "entry" or "section" (a section's title row)
//   id         the model id sent to the provider ("" for a section row)
//   title      the entry's label, or the section's title
//   provider   vendor key, for the provider mark
//   section    the title of the section the row belongs to ("" for featured)
//   isFree, isPreview (bool), badge ("×3", or "" below weight 2),
//   isCurrent  (bool) the entry of the current model
namespace ModelPickerRows {

QVariantMap entryRow(const ModelPickerEntry& entry, std::string_view section, std::string_view current);
// The featured entries, then each section's title row and entries.
QVariantList menu(const ModelMenu& menu, std::string_view current);
// Search results: each section's title row and entries.
QVariantList sections(const std::vector<ModelPickerSection>& sections, std::string_view current);

} // namespace ModelPickerRows

} // namespace zephra
