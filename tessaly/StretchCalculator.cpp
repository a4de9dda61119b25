#include "StretchCalculator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <set>

namespace Tessaly {

namespace {
// Onset value above which a real-time transient keeps the input's pace
// while it crosses the window.
constexpr float strongTransient = 0.6f;
}

StretchCalculator::StretchCalculator(size_t sampleRate, size_t inputIncrement,
                                     bool useHardPeaks, const StretcherLog &log) :
    m_sampleRate(sampleRate),
    m_increment(inputIncrement),
    m_prevDf(0.f),
    m_prevRatio(1.0),
    m_prevTimeRatio(1.0),
    m_justReset(true),
    m_transientAmnesty(0),
    m_useHardPeaks(useHardPeaks),
    m_inFrameCounter(0),
    m_frameCheckpoint(0, 0),
    m_outFrameCounter(0.0),
    m_log(log)
{
    m_log.log(2, "StretchCalculator: useHardPeaks", useHardPeaks ? 1.0 : 0.0);
}

void
StretchCalculator::setDebugLevel(int level)
{
    m_log.setDebugLevel(level);
}

void
StretchCalculator::setKeyFrameMap(const std::map<size_t, size_t> &mapping)
{
    m_keyFrameMap = mapping;
    // The output always starts where the input does.
    if (!m_keyFrameMap.empty() && m_keyFrameMap.find(0) == m_keyFrameMap.end()) {
        m_keyFrameMap[0] = 0;
    }
}

void
StretchCalculator::reset()
{
    m_prevDf = 0.f;
    m_inFrameCounter = 0;
    m_frameCheckpoint = std::make_pair(int64_t(0), int64_t(0));
    m_outFrameCounter = 0.0;
    m_transientAmnesty = 0;
    m_transientHold = 0;
    m_prevRatio = 1.0;
    m_prevTimeRatio = 1.0;
    m_keyFrameMap.clear();
    m_justReset = true;
}

std::vector<int>
StretchCalculator::calculate(double ratio, size_t inputDuration,
                             const std::vector<float> &onsetCurve)
{
    m_peaks = findPeaks(onsetCurve);

    const size_t chunks = onsetCurve.size();
    const size_t increment = m_increment;
    const double ideal = double(chunks) * double(increment) * ratio;
    const size_t outputDuration = (ideal > 0.0 ? size_t(std::lrint(ideal)) : 0);

    m_log.log(1, "StretchCalculator::calculate: inputDuration and ratio",
              double(inputDuration), ratio);
    m_log.log(1, "StretchCalculator::calculate: outputDuration rounds up from and to",
              double(inputDuration) * ratio, double(outputDuration));
    m_log.log(1, "StretchCalculator::calculate: df size and increment",
              double(chunks), double(increment));

    const std::vector<FixedPoint> fixed =
        fixedPoints(outputDuration, chunks, m_peaks, inputDuration);

    m_log.log(2, "have fixed positions", double(fixed.size()));

    std::vector<int> increments;
    increments.reserve(chunks);

    // Each region starts where the previous one actually ended, not at the
    // previous fixed point's target: the two differ only when a region has
    // no chunks to carry its duration or targets run backwards, and then
    // the duration moves on to the next region instead of being lost or
    // counted twice.
    size_t prevChunk = 0;
    bool prevHard = false;
    bool prevPlaced = false;
    size_t achieved = 0;

    for (size_t k = 0; k <= fixed.size(); ++k) {
        const bool last = (k == fixed.size());
        const size_t nextChunk = last ? chunks : fixed[k].chunk;
        const size_t nextTarget = last ? outputDuration : fixed[k].target;

        const size_t startChunk = std::min(chunks, prevChunk);
        const size_t endChunk = std::max(std::min(chunks, nextChunk), startChunk);
        const size_t startTarget = std::min(outputDuration, achieved);
        const size_t endTarget =
            std::max(std::min(outputDuration, nextTarget), startTarget);

        m_log.log(2, "region from and to (chunks)",
                  double(startChunk), double(endChunk));
        m_log.log(2, "region from and to (samples)",
                  double(startTarget), double(endTarget));

        if (endChunk == startChunk) {
            m_log.log(2, "note: nchunks == 0");
        } else {
            distributeRegion(increments, endChunk - startChunk,
                             endTarget - startTarget, k > 0 && prevHard,
                             k > 0 && prevPlaced);
            achieved = endTarget;
        }

        if (!last) {
            prevChunk = fixed[k].chunk;
            prevHard = fixed[k].hard;
            prevPlaced = fixed[k].placed;
        }
    }

    int64_t total = 0;
    for (int i : increments) total += std::abs(i);

    const double inputTotal = double(chunks) * double(increment);
    m_log.log(1, "total input (frames, chunks)", inputTotal, double(chunks));
    m_log.log(1, "total output and achieved ratio", double(total),
              inputTotal > 0.0 ? double(total) / inputTotal : 0.0);
    m_log.log(1, "ideal output", double(inputDuration) * ratio);

    return increments;
}

void
StretchCalculator::distributeRegion(std::vector<int> &increments, size_t chunks,
                                    size_t duration, bool startsWithReset,
                                    bool holdPace)
{
    int64_t emitted = 0;
    const int64_t w = int64_t(duration);
    size_t remaining = chunks;

    if (startsWithReset) {
        // The transient chunk keeps its own length (at most one input
        // increment) so that the attack is not smeared.
        emitted = (remaining < 2) ? w : std::min<int64_t>(w, int64_t(m_increment));
        increments.push_back(-int(emitted));
        --remaining;
        // So do the chunks after it while the transient is still inside
        // the analysis window: stretched there, its reset phases would
        // carry it round the frame and repeat it. They take at most half
        // the region, so the rest is never squeezed to nothing.
        const int64_t h = int64_t(m_increment);
        const size_t hold = (holdPace && m_windowSize > 0)
            ? (m_windowSize + m_increment - 1) / m_increment : 1;
        for (size_t j = 1; j < hold && remaining > 1 && 2 * (emitted + h) <= w; ++j) {
            increments.push_back(int(h));
            emitted += h;
            --remaining;
        }
    }

    if (remaining == 0) return;

    const double step = double(w - emitted) / double(remaining);
    double position = double(emitted);
    for (size_t j = 0; j + 1 < remaining; ++j) {
        position += step;
        const int64_t incr = int64_t(std::round(position - double(emitted)));
        increments.push_back(int(incr));
        emitted += incr;
    }
    // The last chunk takes up the rounding, so the region ends exactly at
    // its target; it is emitted even when zero, so every chunk has one.
    increments.push_back(int(w - emitted));
}

std::vector<StretchCalculator::FixedPoint>
StretchCalculator::fixedPoints(size_t outputDuration, size_t chunks,
                               const std::vector<Peak> &peaks, size_t inputDuration)
{
    std::vector<FixedPoint> fixed;
    const size_t increment = std::max<size_t>(m_increment, 1);

    if (m_keyFrameMap.empty()) {
        // A hard onset is found as it enters the analysis window, half a
        // window ahead of its chunk, and the reset reproduces it where it
        // stands in that window: the chunk goes where that half window,
        // scaled, puts the onset at its own time. Left alone: a peak whose
        // window reaches past either end of the input (there the input's
        // own start or end reads as an onset), and one whose move would
        // take more than half of the time before or after it (short
        // inputs: chunks would be left with nothing to carry).
        const double duration = double(outputDuration);
        const double ratio = duration / (double(chunks) * double(increment));
        const double lead = double(m_windowSize / 2) * (ratio - 1.0);
        for (const Peak &p : peaks) {
            const double natural = double(p.chunk) * duration / double(chunks);
            const double moved = natural + lead;
            const bool inside = p.chunk * increment >= m_windowSize / 2 &&
                p.chunk * increment + m_windowSize / 2 <= inputDuration;
            const bool fits = moved >= natural / 2 && moved <= (natural + duration) / 2;
            const bool placed = p.hard && inside && fits;
            fixed.push_back({p.chunk, size_t(std::lrint(placed ? moved : natural)), p.hard, placed});
        }
        return fixed;
    }

    size_t peakIndex = 0;

    for (auto i = m_keyFrameMap.begin(); i != m_keyFrameMap.end(); ++i) {
        auto j = i;
        ++j;
        const size_t source = i->first;
        const size_t target = i->second;
        const size_t nextSource = (j == m_keyFrameMap.end()) ? chunks * increment : j->first;
        const size_t nextTarget = (j == m_keyFrameMap.end()) ? outputDuration : j->second;

        const size_t chunk = source / increment;
        const size_t nextChunk = nextSource / increment;

        if (chunk < chunks && chunk < nextChunk &&
            target < outputDuration && target < nextTarget) {

            fixed.push_back({chunk, target, false});
            m_log.log(2, "mapped key-frame chunk to frame", double(chunk), double(target));

            while (peakIndex < peaks.size()) {
                const size_t pc = peaks[peakIndex].chunk;
                if (pc < chunk) {
                    ++peakIndex;
                    continue;
                }
                if (pc == chunk) {
                    fixed.back().hard = true;
                    ++peakIndex;
                    continue;
                }
                if (pc >= nextChunk) {
                    break;
                }
                const double proportion = double(pc - chunk) / double(nextChunk - chunk);
                const size_t mapped = target +
                    size_t(std::lrint(proportion * double(nextTarget - target)));
                if (mapped > fixed.back().target + increment) {
                    fixed.push_back({pc, mapped, peaks[peakIndex].hard});
                    m_log.log(2, "mapped peak chunk to frame", double(pc), double(mapped));
                }
                ++peakIndex;
            }
        } else {
            m_log.log(0, "NOTE: ignoring key-frame mapping from chunk to sample",
                      double(chunk), double(target));
            m_log.log(0, "(source or target chunk exceeds total count, or end is not later than start)");
        }
    }

    return fixed;
}

std::vector<float>
StretchCalculator::smoothDf(const std::vector<float> &df) const
{
    std::vector<float> smoothed(df.size(), 0.f);
    for (size_t i = 0; i < df.size(); ++i) {
        float total = 0.f;
        int count = 0;
        if (i > 0) { total += df[i - 1]; ++count; }
        total += df[i];
        ++count;
        if (i + 1 < df.size()) { total += df[i + 1]; ++count; }
        smoothed[i] = total / float(count);
    }
    return smoothed;
}

std::vector<StretchCalculator::Peak>
StretchCalculator::findPeaks(const std::vector<float> &rawDf)
{
    const std::vector<float> df = smoothDf(rawDf);
    const size_t length = df.size();
    const double increment = double(std::max<size_t>(m_increment, 1));

    // Hard peaks: sharp onsets, at most one per amnesty period.
    std::set<size_t> hardCandidates;

    if (m_useHardPeaks) {
        const size_t hardPeakAmnesty =
            size_t(std::lrint(std::ceil(double(m_sampleRate) / (increment * 20.0))));
        m_log.log(2, "hardPeakAmnesty", double(hardPeakAmnesty));

        bool found = false;
        size_t prevHardPeak = 0;

        for (size_t i = 1; i + 1 < length; ++i) {
            const double d0 = df[i];
            const double d1 = df[i - 1];
            if (d0 < 0.1) continue;
            if (d0 <= d1 * 1.1) continue;
            if (d0 < 0.22) continue;
            if (found && i < prevHardPeak + hardPeakAmnesty) continue;

            bool hard = false;
            if (d0 > 0.4) {
                m_log.log(2, "hard peak, df > absolute 0.4: chunk and df", double(i), d0);
                hard = true;
            } else if (d0 > d1 * 1.4) {
                m_log.log(2, "hard peak, single rise of 40%: chunk and df", double(i), d0);
                hard = true;
            } else if (i >= 2 && d0 > d1 * 1.2 && d1 > double(df[i - 2]) * 1.2) {
                m_log.log(2, "hard peak, two rises of 20%: chunk and df", double(i), d0);
                hard = true;
            } else if (i >= 3 && d0 > 0.3 && d1 > double(df[i - 2]) * 1.1 &&
                       double(df[i - 2]) > double(df[i - 3]) * 1.1) {
                m_log.log(2, "hard peak, three rises of 10%: chunk and df", double(i), d0);
                hard = true;
            }
            if (!hard) continue;

            size_t peakLocation = i;
            if (i + 1 < rawDf.size() && double(rawDf[i + 1]) > double(rawDf[i]) * 1.4) {
                ++peakLocation;
                m_log.log(2, "big rise next, pushing hard peak forward to",
                          double(peakLocation));
            }

            hardCandidates.insert(peakLocation);
            prevHardPeak = peakLocation;
            found = true;
        }
    }

    // Soft peaks: local maxima above the 90th percentile of about one
    // second of curve around them.
    std::vector<size_t> softCandidates;

    size_t medianSize = size_t(std::lrint(std::ceil(double(m_sampleRate) / increment)));
    m_log.log(2, "mediansize", double(medianSize));
    if (medianSize < 7) {
        medianSize = 7;
        m_log.log(2, "adjusted mediansize", double(medianSize));
    }
    const int softPeakAmnesty =
        int(std::lrint(std::ceil(double(m_sampleRate) / (increment * 20.0))));

    // The window covers chunks i - half ... i - half + medianSize - 1,
    // with zeros outside the curve, so its middle is always chunk i.
    const size_t half = medianSize / 2;
    std::deque<float> window;
    for (size_t i = 0; i < half; ++i) window.push_back(0.f);
    for (size_t i = 0; i < medianSize - half; ++i) {
        window.push_back(i < length ? df[i] : 0.f);
    }

    std::vector<float> sorted;
    sorted.reserve(medianSize);
    int amnesty = 0;
    bool haveSoft = false;
    size_t lastSoft = 0;

    for (size_t i = 0; i < length; ++i) {
        const size_t actual = std::min(window.size(), medianSize);
        const size_t middle = (half < actual) ? half : actual - 1;
        const size_t lookahead = i + actual - middle;

        bool isPeak = false;
        const float v = window[middle];
        // The percentile is only wanted for a local maximum out of amnesty,
        // and one element in place is all it takes.
        if (actual > 1 && middle + 1 < actual && middle >= 1 &&
            v > window[middle - 1] && v > window[middle + 1] && amnesty == 0) {
            size_t p = actual * 90 / 100;
            if (p >= actual - 1) p = actual - 2;
            sorted.assign(window.begin(), window.begin() + actual);
            std::nth_element(sorted.begin(), sorted.begin() + long(p), sorted.end());
            const float threshold = sorted[p];

            if (v > threshold) {
                isPeak = true;
                size_t maxIndex = middle;
                float maxValue = v;
                for (size_t j = middle + 1; j < actual && window[j] >= v; ++j) {
                    if (window[j] > maxValue) {
                        maxValue = window[j];
                        maxIndex = j;
                    }
                }
                const size_t peak = i + maxIndex - middle;
                if (!haveSoft || peak != lastSoft) {
                    m_log.log(2, "soft peak: chunk and median df",
                              double(peak), double(threshold));
                    if (peak < length) {
                        softCandidates.push_back(peak);
                        haveSoft = true;
                        lastSoft = peak;
                    } else {
                        m_log.log(2, "peak is beyond end");
                    }
                }
                amnesty = int(maxIndex) + softPeakAmnesty - int(middle);
                m_log.log(3, "amnesty", double(amnesty));
            }
        }
        if (!isPeak && amnesty > 0) {
            --amnesty;
        }

        if (actual >= medianSize) {
            window.pop_front();
        }
        window.push_back(lookahead < length ? df[lookahead] : 0.f);
    }

    // Merge in chunk order; a hard and a soft candidate at the same chunk
    // become one hard peak.
    std::vector<Peak> peaks;
    auto hi = hardCandidates.begin();
    size_t si = 0;
    while (hi != hardCandidates.end() || si < softCandidates.size()) {
        const bool takeHard = (hi != hardCandidates.end()) &&
            (si >= softCandidates.size() || *hi <= softCandidates[si]);
        if (takeHard) {
            if (si < softCandidates.size() && softCandidates[si] == *hi) {
                ++si;
            }
            peaks.push_back({*hi, true});
            ++hi;
        } else {
            const size_t soft = softCandidates[si++];
            if (!peaks.empty() && peaks.back().hard && peaks.back().chunk + 3 >= soft) {
                m_log.log(3, "ignoring, as we just had a hard peak", double(soft));
                continue;
            }
            peaks.push_back({soft, false});
        }
    }

    return peaks;
}

int
StretchCalculator::calculateSingle(double timeRatio, double effectivePitchRatio,
                                   float df, size_t inIncrement,
                                   size_t analysisWindowSize,
                                   size_t synthesisWindowSize,
                                   bool alignFrameStarts)
{
    const size_t passedIncrement = inIncrement;
    if (inIncrement == 0) inIncrement = m_increment;

    const double ratio = timeRatio / effectivePitchRatio;
    const double exact = double(inIncrement) * ratio;
    int outIncrement = int(std::lrint(exact));

    if (!m_justReset && ratio != m_prevRatio) {
        // Measure the ideal position from here on, so a change of ratio
        // does not rewrite the past.
        m_log.log(2, "StretchCalculator: ratio changed from and to", m_prevRatio, ratio);
        const int64_t out = int64_t(std::round(
            double(m_inFrameCounter - m_frameCheckpoint.first) * m_prevTimeRatio +
            double(m_frameCheckpoint.second)));
        m_frameCheckpoint = std::make_pair(m_inFrameCounter, out);
    }
    m_justReset = false;
    m_prevRatio = ratio;
    m_prevTimeRatio = timeRatio;

    if (m_log.getDebugLevel() >= 3) {
        // Formatted on the stack: even a traced audio thread must not
        // allocate.
        char trace[768];
        std::snprintf(trace, sizeof(trace),
                      "StretchCalculator::calculateSingle: timeRatio = %.10g"
                      ", effectivePitchRatio = %.10g (that's 1.0 / %.10g)"
                      ", ratio = %.10g, df = %.10g, inIncrement = %zu"
                      ", default outIncrement = %d, analysisWindowSize = %zu"
                      ", synthesisWindowSize = %zu\n"
                      "inFrameCounter = %lld, outFrameCounter = %.10g\n"
                      "The next sample out is input sample %lld",
                      timeRatio, effectivePitchRatio, 1.0 / effectivePitchRatio,
                      ratio, double(df), inIncrement, outIncrement,
                      analysisWindowSize, synthesisWindowSize,
                      (long long)m_inFrameCounter, m_outFrameCounter,
                      (long long)m_inFrameCounter);
        m_log.log(3, trace);
    }

    int64_t intended, projected;
    if (alignFrameStarts) {
        intended = int64_t(std::round(
            double(m_inFrameCounter - m_frameCheckpoint.first) * timeRatio +
            double(m_frameCheckpoint.second)));
        projected = int64_t(std::round(m_outFrameCounter));
    } else {
        // Compare the centres of the frames rather than their starts.
        intended = int64_t(std::round(
            (double(m_inFrameCounter - m_frameCheckpoint.first) +
             double(analysisWindowSize) / 4.0) * timeRatio +
            double(m_frameCheckpoint.second)));
        projected = int64_t(std::round(
            m_outFrameCounter +
            (double(synthesisWindowSize) / 4.0) * effectivePitchRatio));
    }
    const int64_t divergence = projected - intended;

    m_log.log(3, "for current frame + quarter frame: intended vs projected",
              double(intended), double(projected));
    m_log.log(3, "divergence", double(divergence));

    bool isTransient = false;
    if (m_useHardPeaks && df > m_prevDf * 1.1f && df > 0.35f) {
        if (std::llabs(divergence) > 1000) {
            m_log.log(2, "StretchCalculator::calculateSingle: transient, but we're not permitting it because the divergence is too great");
        } else {
            isTransient = true;
        }
    }

    m_log.log(3, "df and prevDf", double(df), double(m_prevDf));
    m_prevDf = df;

    int incr = outIncrement;

    if (m_transientAmnesty > 0) {
        if (isTransient) {
            m_log.log(2, "StretchCalculator::calculateSingle: transient, but we have an amnesty: df and threshold",
                      0.35, double(df));
            isTransient = false;
        }
        --m_transientAmnesty;
    } else if (isTransient) {
        m_log.log(2, "StretchCalculator::calculateSingle: transient: df and threshold",
                  double(df), 0.35);
        m_transientAmnesty = int(std::lrint(std::ceil(
            double(m_sampleRate) / (double(inIncrement) * 20.0))));
        // The transient chunk is neither stretched nor squashed, nor are
        // the chunks after it while a strong one (most bins rising: a
        // click or a hit, not a moving tone) crosses the analysis window.
        incr = int(inIncrement);
        if (df > strongTransient) {
            m_transientHold = int((analysisWindowSize + inIncrement - 1) / inIncrement) - 1;
        }
    }

    if (!isTransient && m_transientHold > 0) {
        --m_transientHold;
        incr = int(inIncrement);
        m_log.log(2, "StretchCalculator::calculateSingle: holding pace after transient",
                  double(m_transientHold));
    } else if (!isTransient) {
        const double d = double(divergence);
        double recovery;
        // Steer back faster the further off we are: over 0.1 s or 0.05 s of
        // chunks, or a quarter of the error per chunk when it is small.
        if (std::llabs(divergence) > 1000) {
            recovery = d / ((double(m_sampleRate) / 10.0) / double(inIncrement));
        } else if (std::llabs(divergence) > 100) {
            recovery = d / ((double(m_sampleRate) / 20.0) / double(inIncrement));
        } else {
            recovery = d / 4.0;
        }

        const int level = (divergence == 0 ? 3 : 2);
        m_log.log(level, "divergence and recovery", d, recovery);

        incr = int(std::lrint(double(outIncrement) - recovery));
        m_log.log(level, "outIncrement and adjusted incr",
                  double(outIncrement), double(incr));

        const int minIncr = int(std::lrint(exact * 0.3));
        const int maxIncr = int(std::lrint(exact * 2.0));
        if (incr < minIncr) incr = minIncr;
        else if (incr > maxIncr) incr = maxIncr;

        m_log.log(level, "clamped into", double(minIncr), double(maxIncr));
        m_log.log(level, "giving incr", double(incr));

        if (incr < 0) {
            m_log.log(0, "WARNING: internal error: incr < 0 in calculateSingle",
                      double(incr));
            incr = 0;
        }
    }

    m_log.log(2, "StretchCalculator::calculateSingle: returning isTransient and outIncrement",
              isTransient ? 1.0 : 0.0, double(incr));

    m_inFrameCounter += int64_t(passedIncrement);
    m_outFrameCounter += double(incr) * effectivePitchRatio;

    return isTransient ? -incr : incr;
}

}
