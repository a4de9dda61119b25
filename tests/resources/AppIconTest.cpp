// The application icon as the program finds it: compiled-in PNGs under the
// "app-icon" search path, one per hicolor size.
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const int iconSizes[] = {16, 32, 64, 128, 256, 512};

QImage loadIcon(int size)
{
    return QImage(QString("app-icon:/vantor-icon-other-%1.png").arg(size))
        .convertToFormat(QImage::Format_ARGB32);
}

bool opaque(QRgb p)
{
    return qAlpha(p) == 255;
}

class AppIconSizes : public ::testing::TestWithParam<int> {};

TEST_P(AppIconSizes, IsARoundedTileFillingMostOfTheSquare)
{
    const int size = GetParam();
    const QImage icon = loadIcon(size);
    ASSERT_FALSE(icon.isNull()) << "no icon of " << size << " px in the resources";
    ASSERT_EQ(icon.size(), QSize(size, size));

    int opaquePixels = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) opaquePixels += opaque(icon.pixel(x, y));
    }
    EXPECT_GT(opaquePixels, size * size * 6 / 10);
    EXPECT_TRUE(opaque(icon.pixel(size / 2, size / 2)));
    // Round corners and a margin: the corner pixels stay see-through.
    for (QPoint corner : {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1),
                          QPoint(size - 1, size - 1)}) {
        EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Icon, AppIconSizes, ::testing::ValuesIn(iconSizes));

// Every size is the same drawing: a size rendered off-centre, at the wrong
// scale or from another source would differ from the large one shrunk.
// A shift of one pixel at 16 px scores about seven times the limit.
class AppIconSmallerSizes : public ::testing::TestWithParam<int> {};

TEST_P(AppIconSmallerSizes, MatchesTheLargestShrunk)
{
    const int size = GetParam();
    const QImage icon = loadIcon(size);
    const QImage reference = loadIcon(512).scaled(size, size, Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation);
    ASSERT_FALSE(icon.isNull());
    ASSERT_FALSE(reference.isNull());
    double difference = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb a = icon.pixel(x, y), b = reference.pixel(x, y);
            difference += std::abs(qAlpha(a) - qAlpha(b)) + std::abs(qRed(a) - qRed(b))
                          + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    EXPECT_LT(difference / (size * size * 4), 6.0);
}

INSTANTIATE_TEST_SUITE_P(Icon, AppIconSmallerSizes, ::testing::Values(16, 32, 64, 128, 256));

// At 16 px the mark must still show as light shapes on a dark tile, not as
// a smear of mid tones.
TEST(AppIcon, SmallestKeepsItsContrast)
{
    const QImage icon = loadIcon(16);
    ASSERT_FALSE(icon.isNull());
    int darkest = 255, lightest = 0, nearWhite = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb p = icon.pixel(x, y);
            if (!opaque(p)) continue;
            const int grey = qGray(p);
            darkest = std::min(darkest, grey);
            lightest = std::max(lightest, grey);
            nearWhite += grey >= 220;
        }
    }
    EXPECT_GE(lightest - darkest, 150);
    EXPECT_GE(nearWhite, 16);
}

}
