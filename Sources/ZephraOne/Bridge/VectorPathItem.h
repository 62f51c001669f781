#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace zephra {

// Draws SVG path data (brand paths, provider marks) with our own parser,
// fitted into the item: uniform scale, centred, or from the top left at
// `scale` when that is set. The data is only drawn, never run or fetched.
class VectorPathItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString pathData READ pathData WRITE setPathData NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool evenOdd READ evenOdd WRITE setEvenOdd NOTIFY changed)
    Q_PROPERTY(double designWidth READ designWidth WRITE setDesignWidth NOTIFY changed)
    Q_PROPERTY(double designHeight READ designHeight WRITE setDesignHeight NOTIFY changed)

public:
    explicit VectorPathItem(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    QString pathData() const { return m_pathData; }
    void setPathData(const QString& data);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool evenOdd() const { return m_evenOdd; }
    void setEvenOdd(bool evenOdd);
    double designWidth() const { return m_designWidth; }
    void setDesignWidth(double width);
    double designHeight() const { return m_designHeight; }
    void setDesignHeight(double height);

signals:
    void changed();

private:
    QString m_pathData;
    QColor m_color = Qt::black;
    bool m_evenOdd = false;
    double m_designWidth = 24;
    double m_designHeight = 24;
};

} // namespace zephra
