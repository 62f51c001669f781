#pragma once

#include <QString>

namespace zephra {

// The one table from the symbol names views use to the bundled icon files.
namespace IconTable {

// The icon file's base name (without ".svg"); empty for an unknown symbol.
QString fileFor(const QString& symbol);

} // namespace IconTable

} // namespace zephra
