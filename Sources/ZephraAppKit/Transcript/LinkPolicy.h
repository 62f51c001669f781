#pragma once

#include <QString>

namespace zephra {

// What a click on a link in model output may do. Model text is outside
// input: only web and mail addresses open at once; any other scheme (files,
// custom handlers that launch programs) is shown and asked about first;
// relative links have nothing to resolve against and do nothing.
namespace LinkPolicy {

enum class Action { open, ask, ignore };

Action classify(const QString& link);

} // namespace LinkPolicy

} // namespace zephra
