#pragma once

#include <QCollator>

namespace zephra {

// Names as a file browser orders them: case ignored, runs of digits by value,
// in the user's locale. The C locale would compare code points, so a process
// without a locale orders as English does.
QCollator nameCollator();

} // namespace zephra
