/*
 * Times a player's audio callback over a run of blocks while tempo and pitch jump at fixed
 * intervals. The player is first set looping at neutral settings, and one separately timed call
 * absorbs the set-up. Each later call is then measured in wall and thread CPU time, as a fraction
 * of the audio it delivers, with its heap allocations, output level and progress through the
 * document. The samples are summarised at the end, and the player is paused with its loop setting
 * restored.
 */
#include "Measurements.h"

#include "Processor.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace playbench {

namespace {

// Counts only the calling thread's work, so time spent descheduled shows up in the wall figures
// but not here.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}

// changeEvery must not be zero, as it is used as a divisor. The engine and the last random ratio
// and pitch stay set on p afterwards.
CallbackFigures measureCallbacks(Vantor::Processor &p, bool finer, int blocks,
                                 int deviceBlock, int changeEvery, unsigned seed)
{
    using Clock = std::chrono::steady_clock;

    CallbackFigures f;
    f.engine = finer ? "finer (R3)" : "faster (R2)";
    f.blocks = blocks;
    f.deviceBlock = deviceBlock;
    const int rate = p.getSampleRate();
    f.blockSeconds = double(deviceBlock) / rate;

    // Looping keeps a short recording playing, so that no timed call is
    // the cheap silence of a stopped player.
    const bool wasLooping = p.isLooping();
    if (!wasLooping) p.toggleLoop();
    p.setEngineFiner(finer);
    p.setTimeRatio(1.0);
    p.setPitchScale(1.0);
    p.rewind();
    p.setPlaying(true);

    const size_t frames = size_t(deviceBlock);
    std::vector<float> left(frames), right(frames);
    float *const buffers[] = {left.data(), right.data()};

    // The first call builds the stretcher when the engine changed and
    // grows the output buffers to the device block: set-up, not steady state.
    const auto first = Clock::now();
    p.getSourceSamples(buffers, 2, deviceBlock);
    f.firstCallMs = std::chrono::duration<double, std::milli>(Clock::now() - first).count();

    std::mt19937 rng(seed);
    // Drawing the logarithm evenly makes slowing down as likely as speeding up: half the draws
    // fall below a ratio of 1.
    std::uniform_real_distribution<double> logRatio(std::log(0.5), std::log(2.0));
    std::uniform_real_distribution<double> semitones(-7.0, 7.0);

    std::vector<double> wall, cpu;
    wall.reserve(size_t(blocks));
    cpu.reserve(size_t(blocks));
    const int documentBlocks = p.getBlockCount();
    int position = p.getPlayPosition();
    int64_t consumedBlocks = 0;
    double sumSquares = 0.0;

    for (int i = 0; i < blocks; ++i) {
        const bool change = i % changeEvery == 0;
        if (change) {
            p.setTimeRatio(std::exp(logRatio(rng)));
            p.setPitchScale(std::pow(2.0, semitones(rng) / 12.0));
            ++f.changes;
        }

        testutil::AllocationCounter counter;
        const double c0 = threadCpuSeconds();
        const auto w0 = Clock::now();
        p.getSourceSamples(buffers, 2, deviceBlock);
        const auto w1 = Clock::now();
        const double c1 = threadCpuSeconds();
        f.allocations += counter.count();

        // A block of 512 frames at 44100 Hz lasts 11.61 ms, so a call of 2.9 ms scores about 0.25;
        // above 1.0 the call took longer than the audio it made.
        const double w = std::chrono::duration<double>(w1 - w0).count() / f.blockSeconds;
        wall.push_back(w);
        cpu.push_back((c1 - c0) / f.blockSeconds);
        if (w > 1.0) ++f.overruns;
        // A change is applied on the next call; its effects on the
        // stretcher's hop sizes take a call or two more to settle.
        const bool nearChange = i % changeEvery < 3;
        // Binding a reference lets one max update whichever worst case this block belongs to.
        double &worst = nearChange ? f.worstAtChange : f.worstElsewhere;
        worst = std::max(worst, w);

        const double r = testutil::rms(left);
        sumSquares += r * r;
        if (r < 1e-4) ++f.silentBlocks;

        const int now = p.getPlayPosition();
        // A position that went backwards means the loop wrapped: from block 98 of 100 to block 3
        // counts 100 - 98 + 3 = 5. This holds for at most one wrap per call.
        consumedBlocks += now >= position ? now - position : documentBlocks - position + now;
        position = now;
    }

    f.wall = summarise(wall);
    f.cpu = summarise(cpu);
    f.outputRms = std::sqrt(sumSquares / std::max(1, blocks));
    f.consumedSeconds = double(consumedBlocks) * p.getDocument().getBlockSize() / rate;
    if (!p.isPlaying()) f.error = "playback stopped during the run";

    p.pause();
    if (!wasLooping) p.toggleLoop();
    return f;
}

}
