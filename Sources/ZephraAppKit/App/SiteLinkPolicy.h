#pragma once

#include <QString>
#include <QUrl>

namespace zephra {

// Where a navigation of a site view may go. The view stays on the host it was
// opened for: https pages of that host load inside it, and so do embedded
// frames; other web pages and mail links go to the user's own programs
// through the desktop's opener; any other address is shown and asked about
// before anything opens it; an empty or relative address does nothing.
namespace SiteLinkPolicy {

enum class Decision { allow, openExternally, ask, cancel };

Decision navigation(const QUrl& address, const QUrl& home, bool mainFrame);
// A page asking for a new window: never a new view.
Decision newWindow(const QUrl& address);

} // namespace SiteLinkPolicy

} // namespace zephra
