/*
 * Turns a sample rate, an option set and a time ratio with a pitch scale into the hop sizes and
 * buffers that the stretcher works with, and guards those settings as its mode changes. The
 * constructor clamps the rate first, derives limits and frame sizes from it, builds state per
 * channel and per FFT size, and computes the hop last. Ratio and pitch setters store their value
 * and run the hop calculation again, which also replaces unusable values. Offline, the ratios are
 * frozen once studying starts, while real-time mode lets them change at any point. Resetting
 * returns to the created mode with the ratios kept.
 */
#include "R3Stretcher.h"

#include "R3ChannelData.h"
#include "R3ScaleData.h"

#include "../TessalyStretcher.h"

#include <algorithm>
#include <cmath>

namespace Tessaly {

namespace {

constexpr double minimumRate = 8000.0;
constexpr double maximumRate = 192000.0;

// Doubles from 1 until x is reached, so 87 gives 128 and 128 stays 128. Zero, negative and NaN
// input give 1. x must not exceed 2^30, or the shift would overflow an int; the clamped rate keeps
// callers far below that.
int pow2up(double x)
{
    int n = 1;
    while (double(n) < x) n <<= 1;
    return n;
}

double clampedRate(double rate, const StretcherLog &log)
{
    // NaN compares false against both bounds, so it falls through these two tests and needs the
    // self-comparison further down. Infinities are caught here.
    if (rate < minimumRate) {
        log.log(0, "R3Stretcher: WARNING: Unsupported sample rate", rate);
        log.log(0, "R3Stretcher: Minimum rate is", minimumRate);
        return minimumRate;
    }
    if (rate > maximumRate) {
        log.log(0, "R3Stretcher: WARNING: Unsupported sample rate", rate);
        log.log(0, "R3Stretcher: Maximum rate is", maximumRate);
        return maximumRate;
    }
    // A NaN rate would poison every size computed from it.
    if (!(rate == rate)) {
        log.log(0, "R3Stretcher: WARNING: Unsupported sample rate", rate);
        log.log(0, "R3Stretcher: Minimum rate is", minimumRate);
        return minimumRate;
    }
    return rate;
}

// Runs in the constructor's initialiser list, so limits, guide and buffer sizes are derived from
// the clamped rate and not the one the caller passed.
R3Stretcher::Parameters clampedParameters(R3Stretcher::Parameters p, const StretcherLog &log)
{
    p.sampleRate = clampedRate(p.sampleRate, log);
    return p;
}

}

R3Stretcher::Limits::Limits(int options, double rate) :
    shortestPreferredOuthop(0),
    longestPreferredOuthop(0),
    shortestInhop(1),
    maxInhopWithReadahead(0),
    longestInhop(0),
    processSizeLimit(524288)
{
    if (options & TessalyStretcher::OptionWindowShort) {
        shortestPreferredOuthop = pow2up(std::ceil(rate / 256.0));
        // Multiplying before dividing keeps the integer result exact: at 44100 Hz, 345 rounds up
        // to 512 and gives 640. The lowest rate gives 64 and so 80.
        longestPreferredOuthop = pow2up(std::ceil(rate / 128.0)) * 5 / 4;
        maxInhopWithReadahead = pow2up(std::ceil(rate / 128.0));
        longestInhop = pow2up(std::ceil(rate / 64.0)) * 3 / 2;
    } else {
        // At 44100 Hz these four come to 128, 512, 1024 and 2048 samples. Short-window mode gives
        // 256, 640, 512 and 1536 instead.
        shortestPreferredOuthop = pow2up(std::ceil(rate / 512.0));
        longestPreferredOuthop = pow2up(std::ceil(rate / 128.0));
        maxInhopWithReadahead = pow2up(std::ceil(rate / 64.0));
        longestInhop = pow2up(std::ceil(rate / 32.0));
    }
}

// Makes one null slot per channel in each list. The count must not be negative, which is why the
// constructor passes it through a max with zero.
R3Stretcher::ChannelPointers::ChannelPointers(int channels) :
    input(channels, nullptr),
    mag(channels, nullptr),
    phase(channels, nullptr),
    prevMag(channels, nullptr),
    guidance(channels, nullptr),
    outPhase(channels, nullptr),
    mixdown(channels, nullptr),
    resampled(channels, nullptr)
{
}

R3Stretcher::R3Stretcher(Parameters parameters, double initialTimeRatio,
                         double initialPitchScale, const StretcherLog &log) :
    m_log(log),
    m_parameters(clampedParameters(parameters, log)),
    m_limits(m_parameters.options, m_parameters.sampleRate),
    m_timeRatio(initialTimeRatio),
    m_pitchScale(initialPitchScale),
    m_formantScale(0.0),
    m_guide(Guide::Parameters(m_parameters.sampleRate,
                              (m_parameters.options & TessalyStretcher::OptionWindowShort) != 0),
            m_log),
    m_guideConfiguration(m_guide.getConfiguration()),
    m_channelPointers(std::max(m_parameters.channels, 0)),
    m_useReadahead(true),
    m_inhop(1),
    m_prevInhop(1),
    m_prevOuthop(1),
    m_unityCount(0),
    m_startSkip(0),
    m_studyInputDuration(0),
    m_suppliedInputDuration(0),
    m_targetOutputDuration(0),
    m_haveTarget(false),
    m_consumedInputDuration(0),
    m_lastKeyFrameSurpassed(0),
    m_totalOutputDuration(0),
    m_mode(ProcessMode::Created)
{
    const double rate = m_parameters.sampleRate;
    const int options = m_parameters.options;

    m_log.log(1, "R3Stretcher::R3Stretcher: rate, options", rate, options);
    m_log.log(1, "R3Stretcher::R3Stretcher: initial time ratio and pitch scale",
              initialTimeRatio, initialPitchScale);
    if (isRealTime()) {
        m_log.log(1, "R3Stretcher::R3Stretcher: real-time mode");
    } else {
        m_log.log(1, "R3Stretcher::R3Stretcher: offline mode");
    }
    if (isSingleWindow()) {
        m_log.log(1, "R3Stretcher::R3Stretcher: intermediate shorter-window mode requested");
    }

    const int classificationSize = m_guideConfiguration.classificationFftSize;
    // Classification stops at 16 kHz, or at half the sample rate where that is lower. A size of
    // 1024 at 44100 Hz would give 371 bins; at 32000 Hz and below it is always half the size.
    const int classifiedBins =
        int(std::floor(classificationSize * std::min(rate / 2.0, 16000.0) / rate));

    const BinClassifier::Parameters classifierParameters(
        classifiedBins, isSingleWindow() ? 7 : 9, 1, 10, 2.0, 2.0);
    const BinSegmenter::Parameters segmenterParameters(
        classificationSize, classifiedBins, rate, 18);

    const int w = windowSourceSize();
    const int ringBufferSize = w * 16;
    // Room for twice the longer of the two hop limits: 4096 samples at 44100 Hz in standard mode,
    // 3072 with the short window.
    const int resampledSize =
        2 * std::max(m_limits.longestPreferredOuthop, m_limits.longestInhop);

    for (int c = 0; c < m_parameters.channels; ++c) {
        m_channelData.push_back(std::make_shared<ChannelData>(
            segmenterParameters, classifierParameters, m_guideConfiguration,
            w, ringBufferSize, resampledSize));
    }

    // Entries are keyed by FFT size, so bands that share a size also share one ScaleData, whose
    // phase advance covers all the channels.
    for (int b = 0; b < m_guideConfiguration.fftBandLimitCount; ++b) {
        const int size = m_guideConfiguration.fftBandLimits[b].fftSize;
        m_scaleData[size] = std::make_shared<ScaleData>(
            GuidedPhaseAdvance::Parameters(size, rate, m_parameters.channels),
            isSingleWindow(), m_guideConfiguration.longestFftSize, m_log);
    }

    m_calculator.reset(new StretchCalculator(size_t(std::lround(rate)), 1, false, m_log));

    // Offline mode leaves the resampler unset at this point, hence the null test in reset().
    if (isRealTime()) createResampler();

    // The mode is still Created here, so this call also seeds the previous hops. It replaces
    // unusable initial ratios too.
    calculateHop();
}

R3Stretcher::~R3Stretcher() = default;

bool
R3Stretcher::isRealTime() const
{
    return (m_parameters.options & TessalyStretcher::OptionProcessRealTime) != 0;
}

bool
R3Stretcher::isSingleWindow() const
{
    return (m_parameters.options & TessalyStretcher::OptionWindowShort) != 0;
}

// Needs exactly two channels; with any other count the channels-together option has no effect
// here.
bool
R3Stretcher::isMidSide() const
{
    return m_parameters.channels == 2 &&
        (m_parameters.options & TessalyStretcher::OptionChannelsTogether) != 0;
}

int
R3Stretcher::windowSourceSize() const
{
    // Has to hold the longest frame, and also a classification frame that starts a full readahead
    // hop later. That hop is up to 1024 samples at 44100 Hz, or 512 in short-window mode.
    return std::max(m_guideConfiguration.longestFftSize,
                    m_guideConfiguration.classificationFftSize + m_limits.maxInhopWithReadahead);
}

// Where in the window source every analysis frame is centred. It is half
// the window source in standard mode; in short-window mode the source is
// longer than the frames by the readahead room, and delays measured from
// its middle would misplace the output by that room times (ratio - 1).
int
R3Stretcher::frameCentre() const
{
    return m_guideConfiguration.longestFftSize / 2;
}

// Picks an output hop from the combined ratio, then divides to get the input hop. The input hop is
// the value kept, so the output hop follows as input hop times ratio.
void
R3Stretcher::calculateHop()
{
    double pitchScale = getPitchScale();
    double timeRatio = getTimeRatio();

    if (pitchScale <= 0.0) {
        m_log.log(0, "WARNING: Pitch scale must be greater than zero! Resetting it to default, no pitch shift will happen", pitchScale);
        pitchScale = 1.0;
    }
    if (timeRatio <= 0.0) {
        m_log.log(0, "WARNING: Time ratio must be greater than zero! Resetting it to default, no time stretch will happen", timeRatio);
        timeRatio = 1.0;
    }
    // NaN passes the two tests above, since it compares false with zero. One non-finite value
    // resets both ratios, whereas a zero or negative one resets only itself.
    if (!std::isfinite(pitchScale) || !std::isfinite(timeRatio)) {
        m_log.log(0, "WARNING: NaN or Inf presented for time ratio or pitch scale! Resetting it to default, no time stretch will happen", timeRatio, pitchScale);
        timeRatio = 1.0;
        pitchScale = 1.0;
    }
    // Stored back so that the getters, and the equality tests in the setters, see the values
    // really in use.
    m_pitchScale = pitchScale;
    m_timeRatio = timeRatio;

    const double ratio = timeRatio * pitchScale;

    // Longer output hops for bigger stretches keep the overlap reasonable
    // as the input hop shrinks; shorter ones for squashing keep transients
    // from smearing.
    double proposedOuthop = 256.0;
    // The curve meets the flat 256 at 1.5, where log10(1) is zero. A ratio of 2 gives about 326.8,
    // hence an input hop of 163; a ratio of 0.5 gives about 168.7 and an input hop of 337.
    if (ratio > 1.5) {
        proposedOuthop = std::pow(2.0, 2.0 * std::log10(ratio - 0.5) + 8.0);
    } else if (ratio < 1.0) {
        proposedOuthop = std::pow(2.0, 2.0 * std::log10(ratio) + 8.0);
    }
    if (isSingleWindow()) proposedOuthop *= 2.0;
    proposedOuthop = std::max(proposedOuthop, double(m_limits.shortestPreferredOuthop));
    proposedOuthop = std::min(proposedOuthop, double(m_limits.longestPreferredOuthop));
    m_log.log(1, "calculateHop: ratio and proposed outhop", ratio, proposedOuthop);

    double inhop = proposedOuthop / ratio;
    // This bound keeps the floor below from producing a zero hop. At 44100 Hz a ratio of 1000 has
    // its output hop capped at 512, so the ideal input hop is 0.512 and becomes 1.
    if (inhop < m_limits.shortestInhop) {
        m_log.log(0, "R3Stretcher: WARNING: Ratio yields ideal inhop < minimum, results may be suspect",
                  inhop, m_limits.shortestInhop);
        inhop = m_limits.shortestInhop;
    }
    if (inhop > m_limits.longestInhop) {
        m_log.log(1, "R3Stretcher: WARNING: Ratio yields ideal inhop > maximum, results may be suspect",
                  inhop, m_limits.longestInhop);
        inhop = m_limits.longestInhop;
    }
    const int newInhop = int(std::floor(inhop));
    m_inhop = newInhop;
    m_log.log(1, "calculateHop: inhop and mean outhop", newInhop, newInhop * ratio);

    // The comparison is strict. At 44100 Hz and ratio 1, short-window mode has a hop of 512, equal
    // to its limit, so readahead is off; standard mode has 256 against 1024 and uses it.
    m_useReadahead = (newInhop < m_limits.maxInhopWithReadahead);
    if (m_useReadahead) {
        m_log.log(1, "calculateHop: using readahead; maxInhopWithReadahead",
                  m_limits.maxInhopWithReadahead);
    } else {
        m_log.log(1, "calculateHop: not using readahead; maxInhopWithReadahead",
                  m_limits.maxInhopWithReadahead);
    }

    // Before any audio there is no earlier hop, so the new one stands in for it. In later modes a
    // ratio change must leave the previous hops as they were.
    if (m_mode == ProcessMode::Created) {
        m_prevInhop = newInhop;
        m_prevOuthop = int(std::lround(pitchScale * timeRatio * newInhop));
    }
}

void
R3Stretcher::setTimeRatio(double ratio)
{
    if (!isRealTime() &&
        (m_mode == ProcessMode::Studying || m_mode == ProcessMode::Processing)) {
        m_log.log(0, "R3Stretcher::setTimeRatio: Cannot set time ratio while studying or processing in non-RT mode");
        return;
    }
    // Skips the recalculation for an unchanged ratio. NaN never equals anything, so it goes on to
    // calculateHop() and is replaced there.
    if (ratio == getTimeRatio()) return;
    m_timeRatio = ratio;
    calculateHop();
}

void
R3Stretcher::setPitchScale(double scale)
{
    if (!isRealTime() &&
        (m_mode == ProcessMode::Studying || m_mode == ProcessMode::Processing)) {
        m_log.log(0, "R3Stretcher::setPitchScale: Cannot set pitch scale while studying or processing in non-RT mode");
        return;
    }
    if (scale == getPitchScale()) return;
    m_pitchScale = scale;
    // The hop depends on time ratio times pitch scale, so a new pitch moves it just as a new time
    // ratio does.
    calculateHop();
}

void
R3Stretcher::setFormantScale(double scale)
{
    if (!isRealTime() &&
        (m_mode == ProcessMode::Studying || m_mode == ProcessMode::Processing)) {
        m_log.log(0, "R3Stretcher::setFormantScale: Cannot set formant scale while studying or processing in non-RT mode");
        return;
    }
    // No hop calculation is needed, because the hop does not depend on the formant scale.
    m_formantScale = scale;
}

double R3Stretcher::getTimeRatio() const { return m_timeRatio; }
double R3Stretcher::getPitchScale() const { return m_pitchScale; }
double R3Stretcher::getFormantScale() const { return m_formantScale; }

void
R3Stretcher::setFormantOption(int options)
{
    const int bit = TessalyStretcher::OptionFormantPreserved;
    // Takes just the formant bit from the argument; every other option keeps its constructed
    // value, on which buffer sizes and limits rest.
    m_parameters.options = (m_parameters.options & ~bit) | (options & bit);
}

void
R3Stretcher::setPitchOption(int)
{
    m_log.log(0, "R3Stretcher::setPitchOption: Option change after construction is not supported in R3 engine");
}

void
R3Stretcher::setKeyFrameMap(const std::map<size_t, size_t> &mapping)
{
    if (isRealTime()) {
        m_log.log(0, "R3Stretcher::setKeyFrameMap: Cannot specify key frame map in RT mode");
        return;
    }
    if (m_mode == ProcessMode::Processing || m_mode == ProcessMode::Finished) {
        m_log.log(0, "R3Stretcher::setKeyFrameMap: Cannot specify key frame map after process() has begun");
        return;
    }
    // Replaces the whole earlier map instead of merging. It can be set before or during study, and
    // reset() clears it.
    m_keyFrameMap = mapping;
}

void
R3Stretcher::setExpectedInputDuration(size_t samples)
{
    m_suppliedInputDuration = samples;
}

void
R3Stretcher::setMaxProcessSize(size_t samples)
{
    m_log.log(2, "R3Stretcher::setMaxProcessSize", double(samples));
    size_t n = samples;
    if (n > size_t(m_limits.processSizeLimit)) {
        m_log.log(0, "R3Stretcher::setMaxProcessSize: request exceeds overall limit",
                  double(n), m_limits.processSizeLimit);
        n = size_t(m_limits.processSizeLimit);
    }
    // The clamp above has to come first: at the limit of 524288 the products are 1048576 and
    // 4194304, which fit an int.
    ensureInbuf(int(n) * 2, false);
    ensureOutbuf(int(n) * 8, false);
}

size_t
R3Stretcher::getProcessSizeLimit() const
{
    return size_t(m_limits.processSizeLimit);
}

size_t
R3Stretcher::getPreferredStartPad() const
{
    if (!isRealTime()) return 0;
    const size_t pad = size_t(frameCentre());
    // Resampling first changes the number of samples that reach the frames, so the pad is scaled
    // to input samples: a centre of 2048 at pitch scale 2 needs 4096.
    if (resamplingBefore()) {
        return size_t(std::ceil(double(pad) * getPitchScale()));
    }
    return pad;
}

size_t
R3Stretcher::getStartDelay() const
{
    if (!isRealTime()) return 0;
    const double delay = frameCentre();
    // With resampling done first, the delay is already in output samples. Otherwise the later
    // resampling shrinks it: 2048 at pitch scale 1.5 becomes 1366, rounded up.
    if (resamplingBefore()) return size_t(delay);
    return size_t(std::ceil(delay / getPitchScale()));
}

size_t
R3Stretcher::getChannelCount() const
{
    return size_t(std::max(m_parameters.channels, 0));
}

// Only counts samples; the audio itself is not read. Calls add up, so 1000 and then 500 give 1500,
// and the first call after creation starts from zero.
void
R3Stretcher::study(const float *const *, size_t samples, bool)
{
    if (isRealTime()) {
        m_log.log(0, "R3Stretcher::study: Not meaningful in realtime mode");
        return;
    }
    if (m_mode == ProcessMode::Processing || m_mode == ProcessMode::Finished) {
        m_log.log(0, "R3Stretcher::study: Cannot study after processing");
        return;
    }
    if (m_mode == ProcessMode::Created) m_studyInputDuration = 0;
    m_studyInputDuration += samples;
    m_mode = ProcessMode::Studying;
}

int
R3Stretcher::available() const
{
    if (m_channelData.empty()) return 0;
    const int n = m_channelData[0]->outbuf->readSpace();
    // Returns -1 only once the stretcher has finished and the buffer is drained; a zero in other
    // modes means no output yet. Channel 0 speaks for all channels.
    if (n == 0 && m_mode == ProcessMode::Finished) return -1;
    return n;
}

void
R3Stretcher::setDebugLevel(int level)
{
    m_log.setDebugLevel(level);
    for (auto &s : m_scaleData) s.second->guided.setDebugLevel(level);
    m_guide.setDebugLevel(level);
    m_calculator->setDebugLevel(level);
}

// Clears stream state and durations but keeps the time ratio, pitch scale, formant scale and
// options.
void
R3Stretcher::reset()
{
    m_inhop = 1;
    m_prevInhop = 1;
    m_prevOuthop = 1;
    m_unityCount = 0;
    m_startSkip = 0;
    m_studyInputDuration = 0;
    m_suppliedInputDuration = 0;
    m_targetOutputDuration = 0;
    m_haveTarget = false;
    m_consumedInputDuration = 0;
    m_lastKeyFrameSurpassed = 0;
    m_totalOutputDuration = 0;
    m_keyFrameMap.clear();
    // Must precede the calculateHop() call at the end, which seeds the previous hops only in this
    // mode; otherwise they would stay at 1.
    m_mode = ProcessMode::Created;

    m_calculator->reset();
    if (m_resampler) m_resampler->reset();

    // The window sum slides in step with the channels' accumulators, so it has to be cleared
    // together with the channel data below, or the gain would no longer match the output samples.
    for (auto &s : m_scaleData) {
        s.second->guided.reset();
        s.second->level.reset();
        s.second->windowSum.reset();
    }
    for (auto &cd : m_channelData) cd->reset();

    calculateHop();
}

}
