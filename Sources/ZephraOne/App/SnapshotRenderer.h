#pragma once

#include <QString>

class QQmlEngine;

namespace zephra {

class AppearanceController;

// Renders one view in one state to a PNG without a display: the view type is
// created from the module with the fixture's properties, the fixture's
// overlays are put on the overlay service, and one frame is drawn. A QML
// error or warning fails the render.
struct SnapshotRequest {
    QString fixture;  // JSON: {"view", "width", "height", "properties", "overlays"}
    QString output;   // PNG path
};

// Returns the process exit code: 0 when the PNG was written cleanly.
int renderSnapshot(QQmlEngine& engine, const SnapshotRequest& request);

// Counts QML warnings and errors from the moment it is called.
void watchQmlMessages();
int qmlMessageCount();

} // namespace zephra
