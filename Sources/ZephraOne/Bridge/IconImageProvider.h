#pragma once

#include <QQuickImageProvider>

namespace zephra {

// "image://icon/<symbol>?<#rrggbb>": the symbol's bundled SVG, drawn in the
// colour asked for at the size asked for. The files are ours and are only
// drawn; nothing they reference is fetched.
class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The folder holding the icon files: "Icons" beside the executable,
    // else the build's copy.
    static QString iconFolder();
};

} // namespace zephra
