// Worker threads, their primitives, and the deferred deletion of
// replaced buffers.
#include "R2TestSupport.h"

#include "r2/Condition.h"
#include "r2/Scavenger.h"
#include "r2/Thread.h"

#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Tessaly::R2Stretcher;
using TS = Tessaly::TessalyStretcher;

namespace {

// Also used as a frame count below, where it means one second of sound.
const size_t rate = 44100;

// Raises the shared counter for as long as the object exists, so the counter shows how many are
// not yet deleted. It is held by reference and must outlive whatever owns the objects.
struct Counted {
    explicit Counted(std::atomic<int> &live) : m_live(live) { ++m_live; }
    ~Counted() { --m_live; }
    std::atomic<int> &m_live;
};

// Time stands still unless a test moves it, so the grace period can be checked to the exact tick
// without sleeping.
long g_now = 1000;
long fakeClock() { return g_now; }

}

TEST(R2Scavenger, DeletesOnlyAfterTheGracePeriod)
{
    std::atomic<int> live(0);
    {
        // The inner scope ends the scavenger's life before the last check, while the counter
        // declared outside is still there to be lowered.
        Tessaly::Scavenger<Counted> scavenger(10, 4, &fakeClock);
        g_now = 1000;
        scavenger.claim(new Counted(live));
        scavenger.claim(new Counted(live));
        scavenger.scavenge();
        EXPECT_EQ(live, 2);

        g_now = 1010; // time + 10 is not yet before now
        scavenger.scavenge();
        EXPECT_EQ(live, 2);

        // Claimed at 1000 with a grace period of 10, so 1011 is the first time for which 1010 lies
        // before now.
        g_now = 1011;
        scavenger.scavenge();
        EXPECT_EQ(live, 0);
        EXPECT_EQ(scavenger.getClaimedCount(), 2);
        EXPECT_EQ(scavenger.getScavengedCount(), 2);

        // Beyond the four slots objects overflow to a list, released
        // with the slotted ones.
        for (int i = 0; i < 6; ++i) scavenger.claim(new Counted(live));
        EXPECT_EQ(live, 6);
        // The six were claimed at 1011, so their grace period ends at 1021 and a single pass at
        // 1030 may release them all.
        g_now = 1030;
        scavenger.scavenge();
        EXPECT_EQ(live, 0);

        // No scavenge follows this claim, so only the destructor can release the object.
        scavenger.claim(new Counted(live));
    }
    // Destruction releases whatever is still held.
    EXPECT_EQ(live, 0);
}

TEST(R2Condition, SignalBeforeWaitIsNotLostAndTimeoutsAreBounded)
{
    Tessaly::Condition condition("test");
    condition.lock();
    // Nobody is waiting yet. If the signal were not remembered, the wait below would run its full
    // 5 s and miss the 1 s limit.
    condition.signal();
    const auto t0 = std::chrono::steady_clock::now();
    condition.wait(5000000); // would be 5 s, but the signal is pending
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

    // Auto-reset: the next wait times out.
    const auto t1 = std::chrono::steady_clock::now();
    condition.wait(20000);
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_GE(waited, std::chrono::milliseconds(19));
    condition.unlock();

    // A signal from another thread wakes a long wait.
    std::thread other([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Either order works: if this thread gets the lock first, the signal stays pending for the
        // wait to find; otherwise the lock comes free only once the wait has let go of it.
        condition.lock();
        condition.signal();
        condition.unlock();
    });
    condition.lock();
    const auto t2 = std::chrono::steady_clock::now();
    condition.wait(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t2, std::chrono::seconds(5));
    condition.unlock();
    other.join();
}

TEST(R2Threads, TwoChannelOfflineRunUsesWorkersAndMatchesSerial)
{
    const std::vector<float> l = testutil::harmonicTone(220.0, rate, rate, 6, 0.4);
    const std::vector<float> r = testutil::noise(rate, 4, 0.3);
    r2test::CapturingLog log;
    const r2test::Signal threaded = r2test::runOffline(
        r2test::stereo(l, r), rate, TS::OptionThreadingAlways, 1.7, 1.0, 1000, log.make(1));
    // Shows that the threaded path really ran; without this the comparison below could be between
    // two serial runs.
    EXPECT_TRUE(log.contains("Going multithreaded..."));
    EXPECT_TRUE(log.contains("created threads"));
    const r2test::Signal serial = r2test::runOffline(
        r2test::stereo(l, r), rate, TS::OptionThreadingNever, 1.7, 1.0, 1000);
    // Compared sample for sample with no tolerance, so the order in which workers finish must not
    // alter the result at all. Tone on one side and noise on the other would also expose swapped
    // channels.
    EXPECT_TRUE(threaded[0] == serial[0]);
    EXPECT_TRUE(threaded[1] == serial[1]);
}

TEST(R2Threads, ResetAndDestructionWhileWorkersRunDoNotDeadlock)
{
    const size_t n = rate;
    const std::vector<float> x = testutil::harmonicTone(220.0, rate, n, 6, 0.4);
    const float *in[] = { x.data(), x.data() };
    std::vector<float> a(n * 4), b(n * 4);
    float *out[] = { a.data(), b.data() };

    const auto start = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < 20; ++cycle) {
        R2Stretcher s(rate, 2, TS::OptionThreadingAlways, 1.5, 1.0,
                      Tessaly::StretcherLog(nullptr, -1));
        ASSERT_TRUE(s.isThreaded());
        s.study(in, n, true);
        // Half the input: the workers are busy or waiting for more.
        s.process(in, n / 2, false);
        // The cycles take turns: the first kind resets and then completes a full run, the second
        // retrieves what is ready before destruction, and the third is destroyed straight after
        // the process call.
        if (cycle % 3 == 0) {
            s.reset();
            EXPECT_EQ(s.getMode(), Tessaly::ProcessMode::Created);
            // Usable again after the reset.
            s.study(in, n, true);
            s.process(in, n, true);
            size_t got = 0;
            int avail;
            // The poll count bounds the loop if the end is never reported; the total checked below
            // would then normally fall short.
            for (int i = 0; i < 100000 && (avail = s.available()) >= 0; ++i) {
                if (avail == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                out[0] = a.data(); out[1] = b.data();
                got += s.retrieve(out, std::min(size_t(avail), a.size()));
            }
            // 44100 frames at 1.5 make 66150, which fits the buffers of four times the input.
            EXPECT_EQ(got, size_t(lrint(n * 1.5)));
        } else if (cycle % 3 == 1) {
            // The end is reported as a negative number, which would become a huge size_t; max
            // turns it into a request for nothing.
            s.retrieve(out, size_t(std::max(0, s.available())));
        }
        // Destroyed here with its workers possibly mid-chunk.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(R2Threads, ThreadRunsAndJoins)
{
    struct Worker : Tessaly::Thread {
        std::atomic<int> ran{ 0 };
        void run() override { ++ran; }
        // Joins before the member ran is destroyed. Leaving it to the base destructor would be too
        // late, since derived members are gone by then and run() still uses them.
        ~Worker() override { wait(); }
    };
    Worker w;
    w.start();
    w.wait();
    EXPECT_EQ(w.ran, 1);
    w.wait(); // joining twice is harmless
}
