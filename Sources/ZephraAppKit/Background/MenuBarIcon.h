#pragma once

#include <QColor>
#include <QImage>

namespace zephra {

// The tray icon: the brand mark in an 18 × 18 point square, with a dot at its
// top right (a clear ring around it) while something waits for the user.
namespace MenuBarIcon {

QImage image(bool dot, qreal devicePixelRatio = 2, QColor color = Qt::black);

} // namespace MenuBarIcon

} // namespace zephra
