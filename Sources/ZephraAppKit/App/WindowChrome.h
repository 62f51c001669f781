#pragma once

#include <optional>

#include <QRectF>

namespace zephra {

// Where the window buttons sit in a window whose content runs under the title
// bar, and what follows from that for the app's own title-bar row.
struct WindowChrome {
    static constexpr double minimumRowHeight = 26;
    static constexpr double gapAfterButtons = 11;
    static constexpr double gapBelowRow = 6;

    double buttonsMidY = 20;
    double buttonsTrailing = 72;

    static WindowChrome standard() { return {}; }

    // From the close and zoom buttons' frames in window coordinates with the
    // origin at the bottom left; none when a button is missing or empty or
    // the window has no height.
    static std::optional<WindowChrome> measured(const std::optional<QRectF>& closeButton,
        const std::optional<QRectF>& zoomButton, double windowHeight);

    double titleBarHeight() const;
    double topBarHeight() const { return titleBarHeight() + gapBelowRow; }
    double modeSwitchLeading() const { return buttonsTrailing + gapAfterButtons; }

    bool operator==(const WindowChrome&) const = default;
};

} // namespace zephra
