#include "ZephraOne/Bridge/IconImageProvider.h"

#include "ZephraOne/Bridge/IconTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace zephra {

IconImageProvider::IconImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QString IconImageProvider::iconFolder()
{
    // Checked on every request; a folder beside the executable wins over the path compiled into
    // the build.
    QDir beside(QCoreApplication::applicationDirPath() + "/Icons");
    if (beside.exists())
        return beside.path();
    return QStringLiteral(ZEPHRA_ICONS_DIR);
}

QImage IconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // "arrow.up?#ff0000" gives symbol "arrow.up" and colour "#ff0000". Without a '?', the colour
    // is empty.
    QString symbol = id.section('?', 0, 0);
    QString colour = id.section('?', 1);
    // An absent or empty requested size falls back to 24×24.
    QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
    if (size)
        *size = target;
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QString file = IconTable::fileFor(symbol);
    QFile source(iconFolder() + "/" + file + ".svg");
    // An unknown symbol or an unreadable file yields a transparent image of the target size rather
    // than a failure.
    if (file.isEmpty() || !source.open(QIODevice::ReadOnly))
        return image;
    QByteArray document = source.readAll();
    // Every "currentColor" in the file is replaced as plain text with the colour exactly as given,
    // or with black when none was given.
    document.replace("currentColor", (colour.isEmpty() ? QStringLiteral("#000000") : colour).toUtf8());
    QSvgRenderer renderer(document);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The SVG is scaled to fill the whole target image.
    renderer.render(&painter);
    return image;
}

} // namespace zephra
