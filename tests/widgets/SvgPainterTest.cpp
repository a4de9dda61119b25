/*
 * Checks how SVG path text becomes a QPainterPath, how matrix text becomes a QTransform, and what
 * colours and pixels come out when a drawing is painted directly or on a button. The tests build
 * elements with one helper, then look either at the parsed path's points or at the pixels of an
 * image that starts out transparent. Bad input is judged by two things together, the geometry that
 * is left and the text added to the debug log. A log watch therefore has to exist before the parse
 * it observes.
 */
#include "NaiveSvgButton.h"
#include "NaiveSvgPainter.h"
#include "SvgMatrix.h"
#include "WidgetTestUtil.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Korrin;

namespace {

// The defaults give a black fill without an outline. An empty transform text never reaches
// SvgMatrix, so the element keeps the transform that PathElement starts with and no matrix message
// can slip into a watched log.
PathElement element(const QString &path, QColor fill = Qt::black, QColor stroke = Qt::transparent,
                    float width = 0.f, const QString &transform = QString())
{
    PathElement e;
    e.path = path;
    e.fill = fill;
    e.stroke = stroke;
    e.strokeWidth = width;
    if (!transform.isEmpty()) e.transform = SvgMatrix(transform);
    return e;
}

// Goes through the painter, which is how the tests reach the parser, and takes the path of the
// single element. The 1 by 1 view has no effect here: the tests expect coordinates as written,
// such as 13,5, far outside it. The path is returned by value because the painter is a temporary.
QPainterPath parsed(const QString &path)
{
    return NaiveSvgPainter({ element(path) }, QRectF(0, 0, 1, 1)).paths().at(0);
}

// Corners of the path's outline, the points that elements end on.
std::vector<QPointF> corners(const QPainterPath &path)
{
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // Qt stores a cubic as one CurveTo element and two data elements, so none of its points
        // count here. The line that closes a subpath does count, which is why cases ending in z
        // list their first point again.
        if (e.type == QPainterPath::MoveToElement || e.type == QPainterPath::LineToElement) {
            points.emplace_back(e.x, e.y);
        }
    }
    return points;
}

QImage paintInto(const NaiveSvgPainter &drawing, QSize size,
                 NaiveSvgPainter::Mode mode = NaiveSvgPainter::Mode::Normal)
{
    QImage image(size, QImage::Format_ARGB32);
    // Alpha 0 afterwards means that nothing was painted on that pixel; the tests rely on it to
    // tell bare areas from black ones.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.paint(painter, QSizeF(size), mode);
    // Painting ends before the image is handed back, so no painter is still open on it.
    painter.end();
    return image;
}

// Counts log lines containing text written after the call that marks.
class LogWatch
{
public:
    // Remembers how long the log is now. Create it before the call to be watched, or that call's
    // messages fall before the mark and are missed.
    LogWatch() : m_start(widgettest::debugLog().size()) {}
    // Reads the whole log again on each call, so it also sees lines written since the last look.
    QString since() const { return widgettest::debugLog().mid(m_start); }
    bool saw(const QString &text) const { return since().contains(text); }

private:
    // Length in characters of the decoded log, not in bytes, to match what mid() counts.
    int m_start;
};

// The corners are absolute even where the path text is relative.
struct PathCase {
    const char *path;
    std::vector<QPointF> corners;
};

}

TEST(NaiveSvgPainter, PathsFollowAbsoluteAndRelativeCommands)
{
    const PathCase cases[] = {
        // Bare points after M are lines.
        { "M 3,5 13,5 8,10 z", { { 3, 5 }, { 13, 5 }, { 8, 10 }, { 3, 5 } } },
        // After m every point is relative to the one before.
        { "m 11.428852,7 0,10 -8,-5 z",
          { { 11.428852, 7 }, { 11.428852, 17 }, { 3.428852, 12 }, { 11.428852, 7 } } },
        { "M 3,3 l 4,0 l 0,11 l -4,0 z", { { 3, 3 }, { 7, 3 }, { 7, 14 }, { 3, 14 }, { 3, 3 } } },
        // Z returns to the latest subpath's start, and a later m counts
        // from there.
        { "M 1,1 L 5,1 Z m 2,2 l 1,0 z", { { 1, 1 }, { 5, 1 }, { 1, 1 }, { 3, 3 }, { 4, 3 }, { 3, 3 } } },
        // Blanks in runs are one separator.
        { "M  0,0   L 2,0  ", { { 0, 0 }, { 2, 0 } } },
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<QPointF> got = corners(parsed(c.path));
        // Stops here on a wrong count, since the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), c.corners.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // The tolerance leaves room for rounding in sums such as 11.428852 - 8 = 3.428852.
            EXPECT_NEAR(got[i].x(), c.corners[i].x(), 1e-4) << "corner " << i;
            EXPECT_NEAR(got[i].y(), c.corners[i].y(), 1e-4) << "corner " << i;
        }
    }
}

// Writes one curve in both notations. The second relative segment starts at 4,4, so 1,2 2,2 3,3
// must become 5,6 6,6 7,7. Were each pair counted from the pair before it, the second control
// point would land on 7,8 instead.
TEST(NaiveSvgPainter, CubicsCountRelativeControlPointsFromTheSegmentStart)
{
    const QPainterPath abs = parsed("M 1,1 C 2,1 3,2 4,4 C 5,6 6,6 7,7");
    const QPainterPath rel = parsed("M 1,1 c 1,0 2,1 3,3 c 1,2 2,2 3,3");
    ASSERT_EQ(abs.elementCount(), rel.elementCount());
    // Walks all elements, including the data elements of each cubic, so control points are
    // compared as well as end points.
    for (int i = 0; i < abs.elementCount(); ++i) {
        EXPECT_NEAR(abs.elementAt(i).x, rel.elementAt(i).x, 1e-5);
        EXPECT_NEAR(abs.elementAt(i).y, rel.elementAt(i).y, 1e-5);
    }
    EXPECT_EQ(abs.currentPosition(), QPointF(7, 7));
}

TEST(NaiveSvgPainter, ArcsBulgeTheWayTheirFlagsSayAndEndExactly)
{
    // A half circle of radius 5 from (0,0) to (10,0). Sweep 1 runs
    // clockwise on screen, over the top (negative y).
    const QPainterPath over = parsed("M 0,0 A 5,5 0 0 1 10,0");
    EXPECT_EQ(over.currentPosition(), QPointF(10, 0));
    // The circle's centre is 5,0, so its highest point is at y = -5. The arc may be built from
    // curves, hence the tolerance on its extent.
    EXPECT_NEAR(over.boundingRect().top(), -5, 0.05);
    EXPECT_NEAR(over.boundingRect().bottom(), 0, 0.05);

    // The same half circle with sweep 0, in relative form; starting at 0,0, the relative end is
    // also 10,0.
    const QPainterPath under = parsed("M 0,0 a 5,5 0 0 0 10,0");
    EXPECT_EQ(under.currentPosition(), QPointF(10, 0));
    EXPECT_NEAR(under.boundingRect().bottom(), 5, 0.05);

    // Large arc of the loop symbol: nearly a whole circle of radius 178.57.
    const QPainterPath loop =
        parsed("M 477.13042,309.34744 A 178.57143,178.57143 0 1 1 314.71814,303.2922");
    EXPECT_NEAR(loop.currentPosition().x(), 314.71814, 1e-3);
    EXPECT_NEAR(loop.currentPosition().y(), 303.2922, 1e-3);
    // The diameter is 357.14. The arc passes the leftmost and rightmost points of its circle but
    // not the topmost, so the width is full while the height lies between 337.14 and 357.14.
    EXPECT_NEAR(loop.boundingRect().width(), 2 * 178.57143, 2.0);
    // The gap at the top, where the arrow head goes, leaves it short.
    EXPECT_GT(loop.boundingRect().height(), 2 * 178.57143 - 20);
    EXPECT_LT(loop.boundingRect().height(), 2 * 178.57143);

    // Radii given as two tokens, and an ellipse turned by 90 degrees: its
    // long axis runs along y, so the half ellipse bulges by the short one.
    LogWatch log;
    const QPainterPath turned = parsed("M 0,0 A 10 5 90 0 1 0,20");
    EXPECT_EQ(turned.currentPosition(), QPointF(0, 20));
    EXPECT_NEAR(turned.boundingRect().width(), 5, 0.05);
    EXPECT_NEAR(turned.boundingRect().height(), 20, 0.05);
    // The end is 20 away, exactly twice the long radius, so the radii just fit. If the 90 degrees
    // were ignored, the radius along y would be 5, too short for a half distance of 10, and the
    // note would appear.
    EXPECT_FALSE(log.saw("scaling up"));
}

TEST(NaiveSvgPainter, ArcTooSmallForItsEndIsScaledUpAndStillEndsThere)
{
    LogWatch log;
    const QPainterPath path = parsed("M 0,0 A 1,1 0 0 1 10,0");
    // With radius 1 the end is 10 units away, and a circle through both points needs at least half
    // of that, so r = 5. The arc is then the same half circle as one written with radius 5.
    EXPECT_TRUE(log.saw("NaiveSvgPainter: note: scaling up unit circle to r = 5"));
    EXPECT_EQ(path.currentPosition(), QPointF(10, 0));
    EXPECT_NEAR(path.boundingRect().top(), -5, 0.05);

    // Radii that vanish make a straight line.
    const QPainterPath line = parsed("M 0,0 A 0,0 0 0 1 10,3");
    EXPECT_EQ(line.currentPosition(), QPointF(10, 3));
    // The box spans y from 0 to 3 and no more, so nothing bulges past the two ends.
    EXPECT_NEAR(line.boundingRect().height(), 3, 1e-6);
}

// Each case expects a message and also that parsing goes on: an unsupported command is dropped
// with its arguments, a bad pair is skipped while the next pair still counts, and a command that
// lacks arguments gives way to the one after it.
TEST(NaiveSvgPainter, MalformedPathsAreLoggedAndDrawTheRest)
{
    struct Case {
        const char *path;
        const char *message;
        std::vector<QPointF> corners;
    };
    const Case cases[] = {
        { "M 0,0 L 10,0 Q 5,5 10,10 L 10,10 z", "NaiveSvgPainter: Unsupported command \"Q\" in path",
          { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 0 } } },
        { "3,4 M 1,1 L 2,2", "NaiveSvgPainter: Expected a command at \"3,4\" in path",
          { { 1, 1 }, { 2, 2 } } },
        { "M 1,1 L 2;2 3,3", "NaiveSvgPainter: failed to split \"2;2\" in two at comma",
          { { 1, 1 }, { 3, 3 } } },
        { "M 1,1 L x,2 3,3", "NaiveSvgPainter: failed to convert \"x\" to number",
          { { 1, 1 }, { 3, 3 } } },
        { "M 1,1 C 2,2 3,3 L 4,4", "NaiveSvgPainter: not enough coordinate pairs for cubic",
          { { 1, 1 }, { 4, 4 } } },
        { "M 1,1 A 5,5 0 1 L 4,4", "NaiveSvgPainter: not enough arguments for arc",
          { { 1, 1 }, { 4, 4 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // A new watch for each case, so a message from an earlier one can't satisfy this one.
        LogWatch log;
        const std::vector<QPointF> got = corners(parsed(c.path));
        EXPECT_TRUE(log.saw(c.message)) << log.since().toStdString();
        ASSERT_EQ(got.size(), c.corners.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.corners[i]) << "corner " << i;
    }
}

TEST(SvgMatrix, ReadsSixNumbersOrLeavesTheIdentity)
{
    const QTransform scaled = SvgMatrix("0.2,0,0,0.2,6.913,5").transform();
    // The scale applies before the offset: 10 gives 2 + 6.913 = 8.913 and 20 gives 4 + 5 = 9.
    const QPointF moved = scaled.map(QPointF(10, 20));
    EXPECT_NEAR(moved.x(), 0.2 * 10 + 6.913, 1e-6);
    EXPECT_NEAR(moved.y(), 0.2 * 20 + 5, 1e-6);

    const QTransform exp = SvgMatrix("-1.8723006e-2,1,-1,0,0,0").transform();
    // Besides the exponent, this pins the order of the values: the second goes to m12 and the
    // third to m21, and their opposite signs would show a swap.
    EXPECT_NEAR(exp.m11(), -0.018723006, 1e-9);
    EXPECT_EQ(exp.m12(), 1.0);
    EXPECT_EQ(exp.m21(), -1.0);

    struct Case {
        const char *text;
        const char *message;
    };
    const Case bad[] = {
        { "1,0,0,1", "SvgMatrix::SvgMatrix: expected 6 comma-separated values (got \"1,0,0,1\")" },
        { "1,0,0,1,2,3,4", "expected 6 comma-separated values" },
        { "1,0,,1,2,3", "SvgMatrix::SvgMatrix: not a float?: \"\"" },
        { "2,0,0,2,x,0", "SvgMatrix::SvgMatrix: not a float?: \"x\"" },
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.text);
        LogWatch log;
        // One bad value discards the whole matrix. In "2,0,0,2,x,0" the scale of 2 is readable,
        // yet the result must be the identity and not a partly filled transform.
        EXPECT_TRUE(SvgMatrix(c.text).transform().isIdentity());
        EXPECT_TRUE(log.saw(c.message)) << log.since().toStdString();
    }
}

TEST(NaiveSvgPainter, ViewRectangleMapsIntoTheTargetUniformly)
{
    // The play triangle's view is 620 x 520; into 40 x 40 it scales by
    // 40 / 620, so a square filling the view covers 40 x 33.5 pixels.
    const NaiveSvgPainter wide({ element("M 0,231 L 620,231 L 620,751 L 0,751 z") },
                               QRectF(0, 231, 620, 520));
    const QImage image = paintInto(wide, QSize(40, 40));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(38, 32), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(20, 35).alpha(), 0);
    // The height is 520 * 40 / 620 = 33.55, so 33 rows are filled completely. The next row is
    // about half covered, and countColour passes over pixels with alpha below 200. The spare rows
    // stay at the bottom, as the drawing is not centred.
    EXPECT_EQ(widgettest::countColour(image, Qt::black, 0), 40 * 33);

    // A view offset from the origin moves the drawing by it.
    struct Case {
        QRectF view;
        QRect covered;
    };
    const Case cases[] = {
        { QRectF(10, 10, 10, 10), QRect(0, 0, 50, 50) },
        { QRectF(0, 0, 20, 20), QRect(25, 25, 25, 25) },
        { QRectF(14, 14, 20, 20), QRect(0, 0, 15, 15) },
    };
    for (const Case &c : cases) {
        // For the view at 14,14 with size 20 the scale is 50 / 20 = 2.5. The square's edges land
        // at (10 - 14) * 2.5 = -10 and (20 - 14) * 2.5 = 15, and the image cuts off the negative
        // part, leaving 0 to 15.
        const NaiveSvgPainter square({ element("M 10,10 L 20,10 L 20,20 L 10,20 z") }, c.view);
        const QImage img = paintInto(square, QSize(50, 50));
        // Starts null; uniting a null rectangle with a pixel gives just that pixel, so the origin
        // isn't drawn in by accident.
        QRect opaque;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (img.pixelColor(x, y).alpha() > 128) opaque |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_EQ(opaque, c.covered);
    }
}

TEST(NaiveSvgPainter, TransparentFillDrawsNoFillAndTransformsApply)
{
    const QString square = "M 2,2 L 18,2 L 18,18 L 2,18 z";
    const NaiveSvgPainter outlined({ element(square, Qt::transparent, Qt::black, 2.f) },
                                   QRectF(0, 0, 20, 20));
    const QImage image = paintInto(outlined, QSize(20, 20));
    EXPECT_EQ(image.pixelColor(10, 10).alpha(), 0) << "the inside is left alone";
    // The stroke is 2 wide and centred on x = 2, so it covers 1 to 3 and fills pixel column 2
    // completely.
    EXPECT_EQ(image.pixelColor(2, 10), QColor(Qt::black)) << "the outline is drawn";

    const NaiveSvgPainter nothing({ element(square, Qt::transparent, Qt::transparent, 2.f) },
                                  QRectF(0, 0, 20, 20));
    // A tolerance of 255 accepts any colour, so this counts every pixel with alpha of 200 or more,
    // not just black ones.
    EXPECT_EQ(widgettest::countColour(paintInto(nothing, QSize(20, 20)), Qt::black, 255), 0);

    // The element's own transform doubles a 0..10 square to 0..20.
    const NaiveSvgPainter doubled({ element("M 0,0 L 10,0 L 10,10 L 0,10 z", Qt::black,
                                            Qt::transparent, 0, "2,0,0,2,0,0") },
                                  QRectF(0, 0, 40, 40));
    // View and target are both 40 wide, so the view adds no scaling and the edge at 20 comes from
    // the element's transform alone.
    const QImage d = paintInto(doubled, QSize(40, 40));
    EXPECT_EQ(d.pixelColor(18, 18), QColor(Qt::black));
    EXPECT_EQ(d.pixelColor(22, 22).alpha(), 0);
}

// Black and white have fixed substitutes in both special modes. Other colours are darkened when
// pressed and kept when highlighted; darker() could not serve for black, whose brightness is zero
// already.
TEST(NaiveSvgPainter, PressedAndHighlightedModesRecolour)
{
    using Mode = NaiveSvgPainter::Mode;
    struct Case {
        QColor in;
        Mode mode;
        QColor out;
    };
    const QColor blue("#2482b1");
    const Case cases[] = {
        { Qt::black, Mode::Normal, Qt::black },
        { Qt::black, Mode::Pressed, Qt::gray },
        { Qt::white, Mode::Pressed, Qt::lightGray },
        { blue, Mode::Pressed, blue.darker(150) },
        { Qt::black, Mode::Highlighted, QColor("#f0f0f0") },
        { Qt::white, Mode::Highlighted, Qt::black },
        { blue, Mode::Highlighted, blue },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.name().toStdString());
        const NaiveSvgPainter square({ element("M 0,0 L 10,0 L 10,10 L 0,10 z", c.in) },
                                     QRectF(0, 0, 10, 10));
        // Compares the complete 32-bit value, alpha included.
        EXPECT_EQ(paintInto(square, QSize(10, 10), c.mode).pixel(5, 5), c.out.rgba());
    }
}

TEST(NaiveSvgButton, DrawingSitsCentredAtHalfTheButtonSize)
{
    // Half the button is 20 x 20. The view is wider than high, so the width takes all 20 and the
    // height shrinks to 20 * 520 / 620 = 16.77.
    const QRectF wide = NaiveSvgButton::drawingRect(QSize(40, 40), QRectF(0, 231, 620, 520));
    EXPECT_NEAR(wide.width(), 20, 1e-9);
    EXPECT_NEAR(wide.height(), 20 * 520.0 / 620, 1e-9);
    EXPECT_NEAR(wide.center().x(), 20, 1e-9);
    EXPECT_NEAR(wide.center().y(), 20, 1e-9);

    const QRectF tall = NaiveSvgButton::drawingRect(QSize(60, 40), QRectF(-1, -1, 18, 19));
    EXPECT_NEAR(tall.width(), 18.0 / 19 * 60 / 2, 1e-9);
    EXPECT_NEAR(tall.height(), 20, 1e-9);
    EXPECT_NEAR(tall.center().x(), 30, 1e-9);

    // The icon lands in the middle, recoloured when highlighted, and a new
    // drawing replaces it.
    NaiveSvgButton button({ element("M 0,0 L 10,0 L 10,10 L 0,10 z", Qt::black) }, QRectF(0, 0, 10, 10));
    button.setFlat(true);
    button.resize(40, 40);
    const QImage normal = widgettest::render(&button);
    EXPECT_EQ(normal.pixelColor(20, 20), QColor(Qt::black));
    // The icon covers 10 to 30 both ways, 400 pixels; the bound of 350 leaves room for softened
    // edges.
    EXPECT_GT(widgettest::countColour(normal, Qt::black, 0, QRect(10, 10, 20, 20)), 350);
    EXPECT_EQ(widgettest::countColour(normal, Qt::black, 0, QRect(0, 0, 40, 9)), 0);

    button.setHighlighted(true);
    EXPECT_EQ(widgettest::render(&button).pixelColor(20, 20), QColor("#f0f0f0"));
    // Each state is taken back before the next one is set, so every picture shows one state alone.
    button.setHighlighted(false);

    button.setDown(true);
    EXPECT_EQ(widgettest::render(&button).pixelColor(20, 20), QColor(Qt::gray));
    button.setDown(false);

    button.setDrawing({ element("M 0,0 L 10,0 L 0,10 z", QColor(Qt::red)) }, QRectF(0, 0, 10, 10));
    const QImage swapped = widgettest::render(&button);
    EXPECT_EQ(swapped.pixelColor(12, 12), QColor(Qt::red));
    // The triangle now runs from 10,10 to 30,10 and 10,30, so its long side is the line x + y =
    // 40. Pixel 12,12 lies inside and 28,28 beyond it, where the earlier square had been.
    EXPECT_NE(swapped.pixelColor(28, 28), QColor(Qt::red));
}
