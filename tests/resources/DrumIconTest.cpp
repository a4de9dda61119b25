// The tap-tempo drum drawn by the program's own icon painter.
#include "Debug.h"
#include "DrumIcon.h"
#include "NaiveSvgPainter.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QString debugLog()
{
    QFile file(Vantor::Debug::log().fileName());
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// Bounding rectangle of the pixels with any ink.
QRect inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QImage paintDrum(int scale, int margin, Korrin::NaiveSvgPainter::Mode mode)
{
    const Korrin::NaiveSvgPainter drum(Vantor::drumIconElements(), Vantor::drumIconViewRect());
    const QSize size(15 * scale, 14 * scale);
    QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(margin, margin);
    drum.paint(p, size, mode);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(DrumIcon, EveryElementParsesCleanly)
{
    const QString logBefore = debugLog();
    const Korrin::NaiveSvgPainter drum(Vantor::drumIconElements(), Vantor::drumIconViewRect());
    EXPECT_EQ(drum.elements().size(), 10);
    EXPECT_EQ(drum.viewRect(), QRectF(0, 1, 15, 14));
    for (int i = 0; i < drum.paths().size(); ++i) {
        // Beyond the painter's own starting move there must be something.
        EXPECT_GT(drum.paths()[i].elementCount(), 2) << "element " << i;
    }
    EXPECT_FALSE(debugLog().mid(logBefore.size()).contains("NaiveSvgPainter"))
        << debugLog().mid(logBefore.size()).toStdString();
}

// A margin round the view rectangle catches ink that a 15 x 14 image would
// clip away unseen.
TEST(DrumIcon, FillsItsViewRectangleWithoutSpilling)
{
    for (int scale : {1, 8}) {
        const int margin = 4 * scale;
        const QRect bounds = inkBounds(paintDrum(scale, margin,
                                                 Korrin::NaiveSvgPainter::Mode::Normal));
        const QRect view(margin, margin, 15 * scale, 14 * scale);
        SCOPED_TRACE(scale);
        // Antialiasing may touch the pixel next to an edge that lies on it.
        EXPECT_TRUE(view.adjusted(-1, -1, 1, 1).contains(bounds))
            << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x" << bounds.height();
        EXPECT_GE(bounds.width(), view.width() * 85 / 100);
        EXPECT_GE(bounds.height(), view.height() * 85 / 100);
    }
}

// The themes recolour exactly black; anything else would stay dark on a
// dark theme.
TEST(DrumIcon, IsAllBlackSoThemesCanRecolourIt)
{
    const QImage light = paintDrum(8, 0, Korrin::NaiveSvgPainter::Mode::Highlighted);
    int inked = 0;
    for (int y = 0; y < light.height(); ++y) {
        for (int x = 0; x < light.width(); ++x) {
            const QRgb p = light.pixel(x, y);
            if (qAlpha(p) < 128) continue;
            ++inked;
            ASSERT_GE(qGray(p), 0xe0) << "dark ink at " << x << "," << y;
        }
    }
    EXPECT_GT(inked, light.width() * light.height() / 10);
}

}
