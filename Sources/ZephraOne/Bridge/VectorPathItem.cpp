/*
 * Paints SVG path data as one filled shape inside a Qt Quick item. Each paint parses the path
 * text, scales it uniformly so the design box fits the item, centres it, and fills it with the
 * colour and fill rule. Every setter ignores an unchanged value and otherwise emits changed, which
 * the constructor connects to update, so any property change schedules a repaint.
 */
#include "ZephraOne/Bridge/VectorPathItem.h"

#include "ZephraAppKit/App/SVGPath.h"
#include "ZephraAppKit/Design/SVGPainterPath.h"

#include <QPainter>

#include <algorithm>

namespace zephra {

VectorPathItem::VectorPathItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &VectorPathItem::changed, this, [this] { update(); });
}

void VectorPathItem::paint(QPainter* painter)
{
    // A zero or negative design size would make the scale meaningless, so nothing is drawn.
    if (m_designWidth <= 0 || m_designHeight <= 0)
        return;
    // Example: an item of 48×32 with a 24×24 design gives min(2, 1.333) = 1.333, so the shape is
    // drawn 32×32.
    double scale = std::min(width() / m_designWidth, height() / m_designHeight);
    QByteArray data = m_pathData.toUtf8();
    // The path is parsed again on every paint; nothing is cached between paints.
    QPainterPath path = painterPath(SVGPath::parse(std::string_view(data.constData(), data.size())), scale);
    path.setFillRule(m_evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    painter->setRenderHint(QPainter::Antialiasing);
    // Centres the scaled design box; for the example above the offset is ((48−32)/2, (32−32)/2) =
    // (8, 0).
    painter->translate((width() - m_designWidth * scale) / 2, (height() - m_designHeight * scale) / 2);
    painter->fillPath(path, m_color);
}

void VectorPathItem::setPathData(const QString& data)
{
    if (data == m_pathData)
        return;
    m_pathData = data;
    emit changed();
}

void VectorPathItem::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
}

void VectorPathItem::setEvenOdd(bool evenOdd)
{
    if (evenOdd == m_evenOdd)
        return;
    m_evenOdd = evenOdd;
    emit changed();
}

void VectorPathItem::setDesignWidth(double width)
{
    if (width == m_designWidth)
        return;
    m_designWidth = width;
    emit changed();
}

void VectorPathItem::setDesignHeight(double height)
{
    if (height == m_designHeight)
        return;
    m_designHeight = height;
    emit changed();
}

} // namespace zephra
