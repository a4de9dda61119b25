// The speed trainer's speed for each pass of the loop.
#include "SpeedTrainer.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using Vantor::SpeedTrainer;

TEST(SpeedTrainer, SpeedPerPass)
{
    const struct {
        double start, step, target;
        int passes;
        std::vector<double> percents; // pass 0, 1, 2, ...
    } cases[] = {
        {70, 5, 100, 1, {70, 75, 80, 85, 90, 95, 100, 100, 100}},
        {70, 5, 100, 2, {70, 70, 75, 75, 80, 80, 85, 85, 90, 90, 95, 95, 100, 100, 100}},
        {50, 20, 100, 1, {50, 70, 90, 100, 100}},             // the last step stops at the target
        {60, 7.5, 75, 3, {60, 60, 60, 67.5, 67.5, 67.5, 75, 75}},
        {120, 10, 90, 1, {120, 110, 100, 90, 90}},            // slowing down to a target
        {100, 5, 100, 1, {100, 100, 100}},                    // start at the target
        {1, 999, 1000, 1, {1, 1000, 1000}},                   // the whole dial range
    };
    for (const auto &c : cases) {
        const SpeedTrainer t{c.start, c.step, c.target, c.passes};
        ASSERT_TRUE(t.isValid());
        for (size_t pass = 0; pass < c.percents.size(); ++pass) {
            EXPECT_DOUBLE_EQ(t.speedForPass(int(pass)), c.percents[pass])
                << c.start << " +" << c.step << " -> " << c.target << " every " << c.passes << ", pass " << pass;
            EXPECT_EQ(t.isAtTarget(int(pass)), c.percents[pass] == c.target) << pass;
        }
    }
}

TEST(SpeedTrainer, UnusableSettingsHoldTheStartSpeed)
{
    const double inf = std::numeric_limits<double>::infinity();
    const SpeedTrainer cases[] = {
        {70, 0, 100, 1}, {70, -5, 100, 1}, {70, 5, 100, 0}, {70, inf, 100, 1},
        {0.5, 5, 100, 1}, {70, 5, 1001, 1},
    };
    for (const SpeedTrainer &t : cases) {
        EXPECT_FALSE(t.isValid()) << t.startPercent << " " << t.stepPercent << " " << t.targetPercent;
        EXPECT_EQ(t.speedForPass(5), t.startPercent);
    }
    // A negative pass counts as the first.
    EXPECT_EQ((SpeedTrainer{70, 5, 100, 1}.speedForPass(-3)), 70);
}
