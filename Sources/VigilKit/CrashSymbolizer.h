#pragma once

#include "VigilKit/VigilReport.h"

#include <vector>

namespace zephra {

// Names the frames of a crash file at the next launch (the signal handler
// writes only module offsets): a frame whose module, by build id, is loaded
// in this process too gets the name of the exported symbol that holds its
// address. Frames already named, or of modules not loaded now, stay as they are.
namespace CrashSymbolizer {

void symbolize(std::vector<VigilFrame>& frames);

} // namespace CrashSymbolizer

} // namespace zephra
