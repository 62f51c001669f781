// Our parser's commands, drawn by QPainter, against real SVG renderers (Qt SVG,
// and librsvg's rsvg-convert) drawing the same path data: the pictures must
// match pixel by pixel within a tolerance.
#include "ZephraAppKit/App/SVGPath.h"
#include "ZephraAppKit/Design/SVGPainterPath.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace zephra;

namespace {

// With box, the 24-unit viewBox, every image is drawn at 240 / 24 = 10 pixels per path unit.
constexpr int side = 240;
constexpr double box = 24;

// The image is cleared to transparent so that alpha alone measures what a renderer covered.
QImage blank()
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Parses with our parser, scales by side / box to pixels, and fills solid black with antialiasing
// under the given rule.
QImage drawnByUs(const std::string& data, Qt::FillRule rule)
{
    QImage image = blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path = painterPath(SVGPath::parse(data), side / box);
    path.setFillRule(rule);
    painter.fillPath(path, Qt::black);
    return image;
}

// Wraps the path data in a 240-pixel document with a 24-unit viewBox, the same scale of 10 that
// drawnByUs uses. The fill rule maps to evenodd or nonzero.
QByteArray document(const std::string& data, Qt::FillRule rule)
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='240' height='240' viewBox='0 0 24 24'>"
                      "<path fill='black' fill-rule='")
        + (rule == Qt::OddEvenFill ? "evenodd" : "nonzero") + "' d='" + QByteArray::fromStdString(data) + "'/></svg>";
}

// librsvg follows the SVG rules for errors in path data (draw what was read
// before the error); Qt SVG skips over some of them.
std::optional<QImage> drawnByRsvg(const std::string& data, Qt::FillRule rule)
{
    // Any failure to find, run or decode the converter returns nothing. The first test then
    // compares against Qt SVG alone.
    QString program = QStandardPaths::findExecutable("rsvg-convert");
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    // The document goes in on standard input and a PNG comes back on standard output. Closing the
    // write channel ends the input so the converter can finish.
    process.start(program, { "--format=png" });
    process.write(document(data, rule));
    process.closeWriteChannel();
    // Waits up to 30 seconds; a timeout and a non-zero exit both count as no image.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(process.readAllStandardOutput(), "PNG"))
        return std::nullopt;
    // Converted to the same format as the other images so that pixels compare directly.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage drawnByQtSvg(const std::string& data, Qt::FillRule rule)
{
    QSvgRenderer renderer(document(data, rule));
    // Records a failure when Qt SVG cannot load the document, but still returns the blank image
    // drawn into.
    EXPECT_TRUE(renderer.isValid());
    QImage image = blank();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

struct Difference {
    int differing = 0; // pixels whose coverage differs by more than a quarter
    int covered = 0; // pixels either picture covers
};

// Only alpha is read, since every picture is filled in black. covered counts the union of the two
// shapes.
Difference compare(const QImage& ours, const QImage& theirs)
{
    Difference difference;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            int a = qAlpha(ours.pixel(x, y));
            int b = qAlpha(theirs.pixel(x, y));
            if (a > 0 || b > 0)
                ++difference.covered;
            if (std::abs(a - b) > 64)
                ++difference.differing;
        }
    }
    return difference;
}

struct Case {
    const char* name;
    const char* data;
    Qt::FillRule rule = Qt::WindingFill;
};

} // namespace

TEST(SVGPathRendering, MatchesQtSvgPixelByPixel)
{
    // The compact cases rely on a second dot or a sign starting a new number: 9.5.5 reads as 9.5
    // then .5, and 19-.5 reads as 19 then -.5.
    const Case cases[] = {
        { "absolute lines", "M2 2 L20 3 H22 V20 L3 21 Z" },
        { "relative lines", "m2 2 l18 1 h2 v17 l-19 1 z" },
        { "implicit repeats after move", "M2 2 20 3 22 20 3 21z" },
        { "implicit repeats after relative move", "m2 2 18 1 2 17 -19 1z" },
        { "repeated line command", "M2 2 L20 3 22 20 3 21Z" },
        { "cubic and smooth", "M2 12 C2 2 12 2 12 12 S22 22 22 12 L22 22 L2 22 Z" },
        { "relative cubic and smooth", "m2 12 c0-10 10-10 10 0 s10 10 10 0 l0 10 -20 0z" },
        { "repeated smooth", "M2 12 C2 6 6 6 7 12 S12 18 12 12 17 6 22 12 V22 H2Z" },
        { "quadratic and smooth", "M2 12 Q7 0 12 12 T22 12 V22 H2 Z" },
        { "relative quadratic", "m2 12 q5-12 10 0 t10 0 v10 h-20 z" },
        { "smooth cubic after quadratic", "M2 12 Q7 2 12 12 S20 22 22 12 V22 H2Z" },
        { "full circle from two arcs", "M4 12a8 8 0 1 0 16 0a8 8 0 1 0-16 0z" },
        { "rotated ellipse", "M5 12 A9 5 30 0 1 19 12 A9 5 30 1 1 5 12z" },
        { "radii too small are scaled up", "M4 12 A2 2 0 0 1 20 12 Z" },
        { "large arc flag", "M6 12 A6 6 0 1 0 12 6 L12 12 Z" },
        { "sweep flag off", "M6 12 A6 6 0 0 0 12 18 L12 12 Z" },
        { "compact flags and numbers", "M2.5 12a9.5.5 0 0 1 19 0 9.5 9.5 0 0 1-19 0z" },
        { "compact decimals", "M2.5 2.5l19-.5.5 19e0-19 .5z" },
        { "two subpaths, non-zero", "M2 2H22V22H2Z M6 6H18V18H6Z" },
        { "hole, even-odd", "M2 2H22V22H2Z M6 6H18V18H6Z", Qt::OddEvenFill },
        { "hole by winding", "M2 2H22V22H2Z M6 6V18H18V6Z" },
        { "close returns to subpath start", "M2 2 L12 2 L12 12 Z L22 12 L22 22 Z" },
        { "separators", "M 2,2\tL\n20 , 3\r\n3,21 Z" },
    };
    for (const auto& c : cases) {
        QImage ours = drawnByUs(c.data, c.rule);
        auto difference = compare(ours, drawnByQtSvg(c.data, c.rule));
        // Two blank pictures would pass the difference check, so some coverage is required.
        EXPECT_GT(difference.covered, 0) << c.name;
        // Anti-aliasing differs at the edges by a pixel at most.
        EXPECT_LE(difference.differing, difference.covered / 100 + 4) << c.name << ": " << difference.differing
                                                                      << " of " << difference.covered;
        // Runs only where rsvg-convert is found and succeeds.
        if (auto rsvg = drawnByRsvg(c.data, c.rule)) {
            auto second = compare(ours, *rsvg);
            // The same bound as against Qt SVG, covered / 100 + 4, so 12000 covered pixels allow
            // 124 differing ones.
            EXPECT_LE(second.differing, second.covered / 100 + 4) << c.name << " (librsvg): " << second.differing
                                                                  << " of " << second.covered;
        }
    }
}

TEST(SVGPathRendering, BadDataDrawsWhatWasReadBeforeTheFault)
{
    const Case cases[] = {
        { "numbers after close", "M2 2 L20 2 L20 20 Z 5 5 8 8" },
        { "missing parameter", "M2 2 L20 2 L20 20 L2 20 Z M4 4 L10" },
        { "unknown letter", "M2 2 L20 2 L20 20 X L2 20" },
        { "bad arc flag", "M2 2 L20 2 L20 20 A 5 5 0 2 1 2 20" },
    };
    // Here librsvg is the only reference, so without it the test is marked skipped instead of
    // passing.
    if (QStandardPaths::findExecutable("rsvg-convert").isEmpty())
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    for (const auto& c : cases) {
        auto rsvg = drawnByRsvg(c.data, c.rule);
        // Once the converter exists, a failed render is a failure, not a skip.
        ASSERT_TRUE(rsvg) << c.name;
        // Each case has valid commands before the fault, so both sides must draw exactly that
        // prefix.
        auto difference = compare(drawnByUs(c.data, c.rule), *rsvg);
        EXPECT_GT(difference.covered, 0) << c.name;
        EXPECT_LE(difference.differing, difference.covered / 100 + 4) << c.name << ": " << difference.differing
                                                                      << " of " << difference.covered;
    }
}
