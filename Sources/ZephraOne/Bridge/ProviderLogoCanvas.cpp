/*
 * Paints a model provider's mark into a Qt Quick item and exposes which kind of mark it is, so QML
 * can draw the monogram tile itself. setProvider looks the name up in ProviderMarks once, to fill
 * the kind, label and tile-colour properties, then signals a change, which schedules a repaint.
 * paint looks the mark up again and fills one of the three vector paths, scaled from its 24-unit
 * box. It draws nothing for a monogram or an unknown provider.
 */
#include "ZephraOne/Bridge/ProviderLogoCanvas.h"

#include "ZephraAppKit/Account/ProviderMarks.h"
#include "ZephraAppKit/App/SVGPath.h"
#include "ZephraAppKit/Design/SVGPainterPath.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace zephra {

namespace {

// Forces full opacity onto a 0xRRGGBB value, so 0x3186FF becomes 0xFF3186FF; without the alpha
// byte QRgb would be fully transparent.
QColor rgb(std::uint32_t value) { return QColor(QRgb(0xFF000000u | value)); }

// Parses the SVG path text and scales its coordinates by `scale`, so 24 units become 24 × scale
// pixels.
QPainterPath markPath(const std::string& text, double scale) { return painterPath(SVGPath::parse(text), scale); }

// The star's blue base, then three tints that fade out towards its middle;
// points in the mark's 24-unit box.
void paintGemini(QPainter& painter, const QPainterPath& path, double scale)
{
    // The solid fill goes down first; each tint below is painted over it.
    painter.fillPath(path, rgb(0x3186FF));
    struct Tint {
        std::uint32_t color;
        QPointF from;
        QPointF to;
        double clearAt;
    };
    // With clearAt 1 a tint fades evenly from `from` to `to`. The yellow tint is already clear at
    // 46% of its line and stays clear to the end. Beyond either end the gradient holds its end
    // colour.
    for (const auto& tint : { Tint { 0x08B962, { 7, 15.5 }, { 11, 12 }, 1 }, Tint { 0xF94543, { 8, 5.5 }, { 11.5, 11 }, 1 },
             Tint { 0xFABC12, { 3.5, 13.5 }, { 17.5, 12 }, 0.46 } }) {
        // Gradient points are in mark units, so they are scaled the same way as the path.
        QLinearGradient gradient(tint.from * scale, tint.to * scale);
        QColor clear = rgb(tint.color);
        clear.setAlpha(0);
        gradient.setColorAt(0, rgb(tint.color));
        gradient.setColorAt(tint.clearAt, clear);
        if (tint.clearAt < 1)
            gradient.setColorAt(1, clear);
        painter.fillPath(path, gradient);
    }
}

} // namespace

ProviderLogoCanvas::ProviderLogoCanvas(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Every property reads from the same notify signal, so one connection repaints for any
    // provider change.
    connect(this, &ProviderLogoCanvas::providerChanged, this, [this] { update(); });
}

void ProviderLogoCanvas::setProvider(const QString& provider)
{
    // The same name neither resets the fields nor emits, so QML bindings do not loop.
    if (provider == m_provider)
        return;
    m_provider = provider;
    // Cleared first, so an unknown provider ends with kind "" and no label or tile colour.
    m_kind.clear();
    m_label.clear();
    m_tileColor = QColor();
    if (auto mark = ProviderMarks::mark(provider.toStdString())) {
        std::visit(
            [this](const auto& value) {
                using Kind = std::decay_t<decltype(value)>;
                // The branch is chosen at compile time from the variant's alternative; any
                // alternative other than the three vector marks is treated as a monogram, which
                // carries a label and a colour.
                if constexpr (std::is_same_v<Kind, ProviderMarks::OpenAI>)
                    m_kind = "openAI";
                else if constexpr (std::is_same_v<Kind, ProviderMarks::Claude>)
                    m_kind = "claude";
                else if constexpr (std::is_same_v<Kind, ProviderMarks::Gemini>)
                    m_kind = "gemini";
                else {
                    m_kind = "monogram";
                    m_label = QString::fromStdString(value.label);
                    m_tileColor = rgb(value.color);
                }
            },
            *mark);
    }
    emit providerChanged();
}

void ProviderLogoCanvas::paint(QPainter* painter)
{
    auto mark = ProviderMarks::mark(m_provider.toStdString());
    // Monograms are drawn by the QML view from kind, label and tileColor, so nothing is painted
    // here.
    if (!mark || std::holds_alternative<ProviderMarks::Monogram>(*mark))
        return;
    // Scales the shorter side to the 24-unit box, keeping the aspect ratio: a 48×36 item gives 36
    // / 24 = 1.5. The mark is anchored at the top left.
    double scale = std::min(width(), height()) / 24;
    painter->setRenderHint(QPainter::Antialiasing);
    if (const auto* openAI = std::get_if<ProviderMarks::OpenAI>(&*mark)) {
        auto path = markPath(openAI->path, scale);
        // Even-odd filling leaves the mark's inner overlaps as holes.
        path.setFillRule(Qt::OddEvenFill);
        painter->fillPath(path, Qt::black);
    } else if (const auto* claude = std::get_if<ProviderMarks::Claude>(&*mark)) {
        auto path = markPath(claude->path, scale);
        path.setFillRule(Qt::WindingFill);
        painter->fillPath(path, rgb(claude->color));
    } else if (const auto* gemini = std::get_if<ProviderMarks::Gemini>(&*mark)) {
        auto path = markPath(gemini->path, scale);
        path.setFillRule(Qt::WindingFill);
        paintGemini(*painter, path, scale);
    }
}

} // namespace zephra
