#include "Measurements.h"

#include "Processor.h"

#include "SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace playbench {

namespace {

// Blocks played at the old pitch before the change: long enough for the
// stretcher to have left its start-up and reached a steady tone.
constexpr int settleBlocks = 80;
constexpr int keptBefore = 4;
constexpr int blocksAfter = 60;

// A period is taken to be at a pitch when within this fraction of it
// (about 34 cents); the two pitches measured lie 700 cents apart.
constexpr double periodTolerance = 0.02;

// Upward zero crossings, at sub-sample positions.
std::vector<double> upwardCrossings(const std::vector<float> &x)
{
    std::vector<double> c;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.f && x[i] >= 0.f) {
            c.push_back(double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]));
        }
    }
    return c;
}

}

LatencyFigures measureLatency(Vantor::Processor &p, bool finer, double fromHz,
                              double semitones, int deviceBlock, int trials,
                              const PitchSetter &setPitch, const std::string &how)
{
    LatencyFigures f;
    f.engine = finer ? "finer (R3)" : "faster (R2)";
    f.how = how;
    f.fromHz = fromHz;
    const double scale = std::pow(2.0, semitones / 12.0);
    f.toHz = fromHz * scale;
    f.deviceBlock = deviceBlock;
    const int rate = p.getSampleRate();
    f.blockMs = 1000.0 * deviceBlock / rate;
    // The block's peak has moved once it lies nearer the new pitch than the old.
    const double boundaryHz = std::sqrt(f.fromHz * f.toHz);
    const double oldPeriod = rate / f.fromHz;
    const double newPeriod = rate / f.toHz;

    // The delay a stretcher like the Processor's, at the old pitch, puts
    // between its input and output.
    p.setEngineFiner(finer);
    {
        const Tessaly::TessalyStretcher probe(size_t(rate), 2, std::make_shared<SilentLogger>(),
                                              p.getOptions(true), 1.0, 1.0);
        f.startDelayMs = 1000.0 * double(probe.getStartDelay()) / rate;
    }
    f.boundMs = f.blockMs + f.startDelayMs;

    const size_t frames = size_t(deviceBlock);
    std::vector<float> left(frames), right(frames);
    float *const buffers[] = {left.data(), right.data()};

    for (int t = 0; t < trials; ++t) {
        p.setEngineFiner(finer);
        p.setTimeRatio(1.0);
        setPitch(0.0);
        p.rewind();
        p.setPlaying(true);

        // Each trial changes pitch one device block later than the last,
        // so that the change meets the stretcher at another point of its
        // hop cycle.
        std::vector<float> stream;
        const int before = settleBlocks + t;
        for (int i = 0; i < before; ++i) {
            p.getSourceSamples(buffers, 2, deviceBlock);
            if (i >= before - keptBefore) stream.insert(stream.end(), left.begin(), left.end());
        }
        const double beforeHz = testutil::peakFrequency(left, rate, 100.0, 3000.0);

        setPitch(semitones);
        const size_t changeAt = stream.size();

        LatencyTrial trial;
        for (int k = 0; k < blocksAfter; ++k) {
            p.getSourceSamples(buffers, 2, deviceBlock);
            stream.insert(stream.end(), left.begin(), left.end());
            if (trial.firstMovedBlock < 0 &&
                testutil::peakFrequency(left, rate, 100.0, 3000.0) > boundaryHz) {
                trial.firstMovedBlock = k;
            }
        }
        const double afterHz = testutil::peakFrequency(left, rate, 100.0, 3000.0);
        p.pause();

        auto worse = [](double a, double b) { return std::fabs(b) > std::fabs(a) ? b : a; };
        f.beforeCents = worse(f.beforeCents, testutil::cents(beforeHz, f.fromHz));
        f.afterCents = worse(f.afterCents, testutil::cents(afterHz, f.toHz));

        // Sample-accurate view of the same change from the tone's periods.
        const std::vector<double> c = upwardCrossings(stream);
        const double at = double(changeAt);
        auto ms = [&](double sample) { return std::max(0.0, 1000.0 * (sample - at) / rate); };
        for (size_t j = 0; j + 1 < c.size(); ++j) {
            if (c[j + 1] <= at) continue;
            const double period = c[j + 1] - c[j];
            if (std::fabs(period - oldPeriod) > periodTolerance * oldPeriod) {
                trial.onsetMs = ms(0.5 * (c[j] + c[j + 1]));
                break;
            }
        }
        // Settled: the first of a run of periods that all belong to the new
        // pitch. Later periods that leave it again are counted as faults.
        constexpr size_t settledRun = 10;
        size_t run = 0;
        for (size_t j = 0; j + 1 < c.size(); ++j) {
            if (c[j] <= at) continue;
            const double period = c[j + 1] - c[j];
            const bool onNew = std::fabs(period - newPeriod) <= periodTolerance * newPeriod;
            if (trial.settledMs < 0) {
                run = onNew ? run + 1 : 0;
                if (run == settledRun) trial.settledMs = ms(c[j + 1 - settledRun]);
            } else {
                ++trial.periodsAfter;
                if (!onNew) ++trial.strayPeriods;
            }
        }
        f.trials.push_back(trial);
        if (trial.firstMovedBlock < 0 && f.error.empty()) {
            f.error = "the pitch change never reached the output";
        }
    }
    return f;
}

}
