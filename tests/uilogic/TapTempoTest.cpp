/*
 * Feeds tap times to TapTempo and checks the tempo returned by the tap itself, where 0 means that
 * no tempo was set. Explicit times in milliseconds make the rhythm rules exact, and the last test
 * uses the real clock through the shared instance. A tapper carries its history from tap to tap,
 * so the order of calls matters.
 */
#include "TapTempo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Vantor;

TEST(TapTempo, SequencesOfTaps)
{
    // Tap times in ms, and what each tap sets (0: nothing).
    const struct {
        const char *name;
        std::vector<qint64> taps;
        std::vector<double> tempo;
    } cases[] = {
        {"four taps 500 ms apart", {0, 500, 1000, 1500}, {0, 120, 120, 120}},
        {"a break in a steady rhythm",
         {0, 500, 1000, 1500, 2000, 4000, 4500, 5000},
         {0, 120, 120, 120, 120, 0, 0, 120}},
        {"a long pause, then its own interval alone",
         {0, 500, 1000, 1500, 7600, 8600},
         {0, 120, 120, 120, 0, 60}},
        {"averages at most four intervals",
         {0, 400, 1000, 1600, 2200, 2800},
         {0, 150, 120, 112.5, 60000.0 / 550, 100}},
        {"a double click sets nothing and is forgotten",
         {0, 500, 1000, 1050, 1550},
         {0, 120, 120, 0, 120}},
        {"shortest and longest intervals count", {0, 6000, 6100}, {0, 10, 0}},
        {"shortest interval", {0, 100}, {0, 600}},
        {"too slow", {0, 6001}, {0, 0}},
        {"too fast", {0, 99}, {0, 0}},
        {"half the interval before is still steady", {0, 500, 1500}, {0, 120, 80}},
        {"just under half is a jump", {0, 499, 1500}, {0, 60000.0 / 499, 0}},
        {"1.7 times the interval after is still steady",
         {0, 1700, 2700},
         {0, 60000.0 / 1700, 60000.0 / 1350}},
        {"just over 1.7 times is a jump", {0, 1710, 2710}, {0, 60000.0 / 1710, 0}},
        {"slowing down drops the old rhythm", {0, 500, 1000, 2200, 3400, 4600}, {0, 120, 120, 0, 50, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows restart at 0 ms, so they need a tapper without history.
        TapTempo tapper;
        for (size_t i = 0; i < c.taps.size(); ++i) {
            EXPECT_NEAR(tapper.tap(c.taps[i]), c.tempo[i], 1e-9) << "tap " << i;
        }
    }
}

TEST(TapTempo, ResetForgetsHistoryAndClock)
{
    TapTempo tapper;
    for (qint64 t : {0, 500, 1000, 1500}) tapper.tap(t);
    tapper.reset();
    // The first tap after a reset only starts the clock again, and the old
    // 500 ms intervals no longer average in.
    EXPECT_EQ(tapper.tap(2000), 0.0);
    // Had the three 500 ms intervals survived, the mean would be 2500 / 4 = 625 ms, or 96 bpm.
    EXPECT_NEAR(tapper.tap(3000), 60.0, 1e-9);
    EXPECT_NEAR(tapper.tap(4000), 60.0, 1e-9);
}

TEST(TapTempo, SharedHistoryAndMonotonicClock)
{
    TapTempo &shared = TapTempo::shared();
    EXPECT_EQ(&shared, &TapTempo::shared());
    // The shared instance outlives this test, so it is reset before and after to keep taps from
    // leaking between tests.
    shared.reset();
    EXPECT_EQ(shared.tap(), 0.0);
    // Must exceed the shortest interval that counts, 100 ms, or the second tap would return 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const double bpm = shared.tap();
    // At least 150 ms passed, so at most 400 bpm; a stalled machine could
    // only make it slower.
    EXPECT_GT(bpm, 0.0);
    EXPECT_LE(bpm, 400.0);
    shared.reset();
}
