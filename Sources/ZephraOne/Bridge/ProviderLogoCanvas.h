#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace zephra {

// A model provider's mark as `ProviderMarks` gives it. The three vector marks
// are painted here (from the top left, scaled from their 24-unit box by the
// shorter side); a monogram's label and tile colour, and the kind of mark,
// are read by the logo view, which draws the tile and the no-mark symbol.
class ProviderLogoCanvas : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY providerChanged)
    // "openAI", "claude", "gemini", "monogram" or "" (no mark).
    Q_PROPERTY(QString kind READ kind NOTIFY providerChanged)
    Q_PROPERTY(QString label READ label NOTIFY providerChanged)
    Q_PROPERTY(QColor tileColor READ tileColor NOTIFY providerChanged)

public:
    explicit ProviderLogoCanvas(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    QString provider() const { return m_provider; }
    void setProvider(const QString& provider);
    QString kind() const { return m_kind; }
    QString label() const { return m_label; }
    QColor tileColor() const { return m_tileColor; }

signals:
    void providerChanged();

private:
    QString m_provider;
    QString m_kind;
    QString m_label;
    QColor m_tileColor;
};

} // namespace zephra
