/*
 * Derives the title-bar layout from the measured window buttons.
 */
#include "ZephraAppKit/App/WindowChrome.h"

#include <algorithm>

namespace zephra {

std::optional<WindowChrome> WindowChrome::measured(const std::optional<QRectF>& closeButton,
    const std::optional<QRectF>& zoomButton, double windowHeight)
{
    if (!closeButton || !zoomButton || closeButton->isEmpty() || zoomButton->isEmpty() || !(windowHeight > 0))
        return std::nullopt;
    WindowChrome chrome;
    // The frames use a bottom-left origin, so this is the buttons' middle measured from the top.
    chrome.buttonsMidY = windowHeight - closeButton->center().y();
    chrome.buttonsTrailing = zoomButton->right();
    return chrome;
}

double WindowChrome::titleBarHeight() const
{
    // The row is centred on the buttons: midY 20 gives 40, and it never drops under 26.
    return std::max(minimumRowHeight, 2 * buttonsMidY);
}

} // namespace zephra
