#include "PlaySpeedRangeMapper.h"

#include <gtest/gtest.h>

using namespace Korrin;

TEST(SpeedPercent, ConvertsBothWays)
{
    // Slowing down stretches linearly, speeding up divides: +100% is half
    // the length, -100% twice it.
    const struct { double percent, ratio; } cases[] = {
        {0.0, 1.0},    {-100.0, 2.0}, {100.0, 0.5}, {-400.0, 5.0},
        {400.0, 0.2},  {-50.0, 1.5},  {25.0, 0.8},  {-10.0, 1.1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_NEAR(timeRatioForSpeedPercent(c.percent), c.ratio, 1e-12);
        EXPECT_NEAR(speedPercentForTimeRatio(c.ratio), c.percent, 1e-9);
    }
}

TEST(PlaySpeedRangeMapper, NotchPositionsMapToTheirRatios)
{
    const PlaySpeedRangeMapper mapper(0, 200);
    const struct { int position; double ratio; } cases[] = {
        {0, 5.0}, {50, 2.0}, {100, 1.0}, {150, 0.5}, {200, 0.2},
        // quadratic either side of the centre: a quarter of the way is 1/16 of the stretch
        {75, 1.25}, {125, 0.8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        const float percent = mapper.getValueForPosition(c.position);
        EXPECT_NEAR(timeRatioForSpeedPercent(percent), c.ratio, 1e-6);
        EXPECT_EQ(mapper.getPositionForValue(float(speedPercentForTimeRatio(c.ratio))), c.position);
    }
    EXPECT_EQ(mapper.getUnit().toStdString(), "%");
}

TEST(PlaySpeedRangeMapper, EveryPositionRoundTrips)
{
    // 0 ... 300 has a centre whose scale factor is not a whole number.
    const struct { int minpos, maxpos; } ranges[] = {{0, 200}, {0, 300}, {0, 20}};
    for (const auto &r : ranges) {
        const PlaySpeedRangeMapper mapper(r.minpos, r.maxpos);
        float previous = 0.f;
        for (int p = r.minpos; p <= r.maxpos; ++p) {
            const float v = mapper.getValueForPosition(p);
            EXPECT_EQ(mapper.getPositionForValue(v), p) << r.maxpos << " at " << p;
            // Higher positions play faster.
            if (p > r.minpos) {
                EXPECT_GT(v, previous) << r.maxpos << " at " << p;
            }
            previous = v;
        }
    }
}

TEST(PlaySpeedRangeMapper, ClampsPositionsOutsideTheRange)
{
    const PlaySpeedRangeMapper mapper(0, 200);
    EXPECT_EQ(mapper.getValueForPosition(-30), mapper.getValueForPosition(0));
    EXPECT_EQ(mapper.getValueForPosition(260), mapper.getValueForPosition(200));
}
