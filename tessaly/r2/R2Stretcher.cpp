// Construction, size calculation, (re)configuration, setters, study and
// the offline stretch plan of the Faster engine.
#include "R2Stretcher.h"

#include "CompoundAudioCurve.h"
#include "R2ChannelData.h"
#include "R2ProcessThread.h"
#include "SilentAudioCurve.h"

#include "../StretchCalculator.h"

#include "dsp/Allocators.h"
#include "dsp/Resampler.h"
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Tessaly {

namespace {

using TS = TessalyStretcher;

// Rounds up to a power of two: 1500 gives 2048, 1024 stays 1024 and 0 stays 0. A power of two
// shares no bit with the number below it, which is what the mask test relies on.
size_t
roundUp(size_t value)
{
    if (value == 0) return 0;
    if ((value & (value - 1)) == 0) return value;
    size_t bit = 1;
    while (bit < value) bit <<= 1;
    return bit;
}

}

// Chooses the base window size and whether to use workers, then leaves the building to
// configure(). m_realtime and m_threaded must be settled before that call, because the size
// calculation reads both. The window pointers must start null, since configure() takes null to
// mean that nothing is built yet.
R2Stretcher::R2Stretcher(size_t sampleRate, size_t channels, int options,
                         double initialTimeRatio, double initialPitchScale,
                         StretcherLog stretcherLog) :
    m_sampleRate(sampleRate),
    m_channels(channels),
    m_timeRatio(initialTimeRatio),
    m_pitchScale(initialPitchScale),
    m_fftSize(2048),
    m_aWindowSize(2048),
    m_sWindowSize(2048),
    m_increment(256),
    m_outbufSize(4096),
    m_maxProcessSize(2048),
    m_expectedInputDuration(0),
    m_threaded(false),
    m_realtime(false),
    m_options(options),
    m_log(stretcherLog),
    m_mode(ProcessMode::Created),
    m_awindow(nullptr),
    m_afilter(nullptr),
    m_swindow(nullptr),
    m_aWindowEnergy(1.0),
    m_studyFFT(nullptr),
    m_spaceAvailable("space"),
    m_inputDuration(0),
    m_detectorType(CompoundAudioCurve::CompoundDetector),
    m_silentHistory(0),
    m_lastProcessOutputIncrements(16),
    m_lastProcessPhaseResetDf(16),
    m_emergencyScavenger(10, 4),
    m_phaseResetAudioCurve(nullptr),
    m_silentAudioCurve(nullptr),
    m_stretchCalculator(nullptr),
    m_freq0(600),
    m_freq1(1200),
    m_freq2(12000),
    m_baseFftSize(2048),
    m_rateMultiple(1.f),
    m_consumed(channels, 0)
{
    log(1, "R2Stretcher::R2Stretcher: rate, options",
        double(m_sampleRate), double(options));
    log(1, "R2Stretcher::R2Stretcher: initial time ratio and pitch scale",
        m_timeRatio, m_pitchScale);

    m_rateMultiple = float(m_sampleRate) / 48000.f;
    // Keeps the base window at roughly the same duration across rates: 96000 Hz gives a multiple
    // of 2 and 4096 points, while 44100 Hz gives 0.91875, hence 1881, which rounds up to 2048.
    m_baseFftSize = roundUp(size_t(int(m_rateMultiple * 2048)));

    if ((options & TS::OptionWindowShort) || (options & TS::OptionWindowLong)) {
        if ((options & TS::OptionWindowShort) && (options & TS::OptionWindowLong)) {
            log(0, "R2Stretcher::R2Stretcher: Cannot specify OptionWindowLong and OptionWindowShort together; falling back to OptionWindowStandard");
        } else if (options & TS::OptionWindowShort) {
            m_baseFftSize = m_baseFftSize / 2;
            log(1, "setting baseFftSize", double(m_baseFftSize));
        } else {
            m_baseFftSize = m_baseFftSize * 2;
            log(1, "setting baseFftSize", double(m_baseFftSize));
        }
        m_fftSize = m_baseFftSize;
        m_aWindowSize = m_baseFftSize;
        m_sWindowSize = m_baseFftSize;
        m_maxProcessSize = m_baseFftSize;
        m_outbufSize = m_baseFftSize * 2;
    }

    if (options & TS::OptionProcessRealTime) {
        m_realtime = true;
    }

    // Workers are for offline use with two channels or more. hardware_concurrency() may return 0
    // when the count is unknown; that is below 2, so the engine stays single-threaded unless
    // OptionThreadingAlways skips the test. OptionThreadingNever is tested first and wins if both
    // are set.
    if (m_channels > 1) {
        m_threaded = true;
        if (m_realtime) {
            m_threaded = false;
        } else if (options & TS::OptionThreadingNever) {
            m_threaded = false;
        } else if (!(options & TS::OptionThreadingAlways) &&
                   std::thread::hardware_concurrency() < 2) {
            m_threaded = false;
        }
        if (m_threaded) {
            log(1, "Going multithreaded...");
        }
    }

    configure();
}

R2Stretcher::~R2Stretcher()
{
    // Workers reach the channel data through their pointer to this object, so they are joined
    // before anything is deleted. m_awindow, m_afilter and m_swindow point into the two maps and
    // are freed with the entries there.
    if (m_threaded) {
        MutexLocker locker(&m_threadSetMutex);
        stopThreads();
    }

    for (ChannelData *cd : m_channelData) delete cd;
    delete m_phaseResetAudioCurve;
    delete m_silentAudioCurve;
    delete m_stretchCalculator;
    delete m_studyFFT;
    for (auto &entry : m_windows) delete entry.second;
    for (auto &entry : m_sincs) delete entry.second;
}

// The caller holds m_threadSetMutex, as the destructor and reset() do. abandon() has to come
// before wait(): a worker whose input size is still -1 keeps looping for more input, so joining it
// without the flag could block for good.
void
R2Stretcher::stopThreads()
{
    for (ProcessThread *thread : m_threadSet) {
        log(1, "TessalyStretcher::~TessalyStretcher: joining for channel",
            double(thread->getChannel()));
        thread->abandon();
        thread->wait();
        delete thread;
    }
    m_threadSet.clear();
}

// Tells whether realtime input is resampled before the stretcher or after it. By default raised
// pitch resamples first, so at scale 2 the stretcher handles half as many samples. High quality
// turns this round and resamples first for lowered pitch. High consistency keeps one order, so
// crossing 1.0 does not swap it. High quality is tested first and wins if both are set.
bool
R2Stretcher::resampleBeforeStretching() const
{
    if (!m_realtime) return false;
    if (m_options & TS::OptionPitchHighQuality) {
        return m_pitchScale < 1.0;
    }
    if (m_options & TS::OptionPitchHighConsistency) {
        return false;
    }
    return m_pitchScale > 1.0;
}

// Derives window, hop and buffer sizes from the effective ratio. It starts from m_baseFftSize
// rather than from the current sizes, so calling it again with the same settings gives the same
// result. m_maxProcessSize is the exception: it is raised here but not lowered.
void
R2Stretcher::calculateSizes()
{
    if (m_pitchScale <= 0.0) {
        log(0, "WARNING: Pitch scale must be greater than zero! Resetting it to default, no pitch shift will happen", m_pitchScale);
        m_pitchScale = 1.0;
    }
    if (m_timeRatio <= 0.0) {
        log(0, "WARNING: Time ratio must be greater than zero! Resetting it to default, no time stretch will happen", m_timeRatio);
        m_timeRatio = 1.0;
    }
    // NaN compares false with everything, so it passes both tests above and has to be caught here.
    // Either value being non-finite resets both.
    if (!std::isfinite(m_pitchScale) || !std::isfinite(m_timeRatio)) {
        log(0, "WARNING: NaN or Inf presented for time ratio or pitch scale! Resetting it to default, no time stretch will happen", m_timeRatio, m_pitchScale);
        m_timeRatio = 1.0;
        m_pitchScale = 1.0;
    }

    const double r = getEffectiveRatio();

    size_t inputIncrement = m_increment;
    size_t windowSize = m_baseFftSize;
    size_t outputIncrement;

    if (m_realtime) {

        if (r < 1) {

            const bool rsb = (m_pitchScale < 1.0 && !resampleBeforeStretching());
            // Window length over input hop, so a larger value means more overlap: a 2048 window
            // gives a hop of 341 at 6 and 455 at 4.5.
            const float windowIncrRatio = rsb ? 4.5f : 6.f;

            inputIncrement = size_t(int(windowSize / windowIncrRatio));
            outputIncrement = size_t(int(std::floor(inputIncrement * r)));

            // Very short output hops sound rough: trade window length for
            // a hop of at least 64 samples.
            if (outputIncrement < 64) {
                // A hop of 0 would stay 0 however often it is doubled, and the loop would not end.
                if (outputIncrement < 1) outputIncrement = 1;
                // With a 2048 base and r = 0.1, the hops start at 341 in and 34 out; one doubling
                // gives 68 out, 680 in and a window of 4080, rounded up to 4096. The window limit
                // can end the loop short of 64: at r = 0.01 the output hop goes 3, 6, 12 while the
                // window goes 2048, 4096, 8192, and it stops there.
                while (outputIncrement < 64 && windowSize < m_baseFftSize * 4) {
                    outputIncrement *= 2;
                    inputIncrement = size_t(lrint(std::ceil(outputIncrement / r)));
                    windowSize = roundUp(size_t(lrintf(std::ceil(inputIncrement * windowIncrRatio))));
                }
            }

        } else {

            const bool rsb = (m_pitchScale > 1.0 && resampleBeforeStretching());
            float windowIncrRatio = 8.f;
            if (r == 1.0) windowIncrRatio = 4.f;
            else if (rsb) windowIncrRatio = 4.5f;

            // When stretching, the output hop is the longer one, so the overlap is set from it and
            // the input hop follows. A 2048 window gives 512 for both at r = 1, and 256 out with
            // 128 in at r = 2.
            outputIncrement = size_t(int(windowSize / windowIncrRatio));
            inputIncrement = size_t(int(outputIncrement / r));
            while (outputIncrement > m_rateMultiple * 1024 && inputIncrement > 1) {
                outputIncrement /= 2;
                inputIncrement = size_t(int(outputIncrement / r));
            }
            // An input hop of 0 would never move through the input. With a 2048 window and r =
            // 300, 256 / 300 comes to 0, so the output hop doubles to 512 and the input hop
            // becomes 1. The window must then grow to 512 * 8 = 4096 to keep the overlap, which
            // minwin sees to.
            while (inputIncrement < 1) {
                outputIncrement *= 2;
                inputIncrement = size_t(int(outputIncrement / r));
            }
            const size_t minwin = roundUp(size_t(lrintf(outputIncrement * windowIncrRatio)));
            if (windowSize < minwin) windowSize = minwin;

            // Input resampled first has fewer samples for the same stretch of time, so a shorter
            // window covers as much. With a 2048 window, pitch scale 2 and r = 2, the hops are 227
            // in and 455 out; div is 2, leaving 113, 227 and a 1024 window. Both hops must exceed
            // div, so neither can reach 0.
            if (rsb) {
                const size_t oldWindowSize = windowSize;
                const size_t newWindowSize = roundUp(size_t(lrint(windowSize / m_pitchScale)));
                // Below a 512-point window the division would come to 0.
                const size_t div = windowSize / std::max<size_t>(newWindowSize, 512);
                if (div > 1 && inputIncrement > div && outputIncrement > div) {
                    inputIncrement /= div;
                    outputIncrement /= div;
                    windowSize /= div;
                }
                log(2, "adjusting window size from/to", double(oldWindowSize), double(windowSize));
                log(2, "input and output increments", double(inputIncrement), double(outputIncrement));
            }
        }

    } else {

        if (r < 1) {
            // A quarter of the window, halved until it is below 512: a 2048 window gives 512 and
            // then 256.
            inputIncrement = windowSize / 4;
            while (inputIncrement >= 512) inputIncrement /= 2;
            outputIncrement = size_t(int(std::floor(inputIncrement * r)));
            // The output hop would vanish, so the input hop is made long enough to yield a whole
            // sample. At r = 0.001 it becomes 1000 rounded up to 1024, with a window of 4096.
            if (outputIncrement < 1) {
                inputIncrement = roundUp(size_t(lrint(std::ceil(1.0 / r))));
                windowSize = inputIncrement * 4;
            }
        } else {
            outputIncrement = windowSize / 6;
            inputIncrement = size_t(int(outputIncrement / r));
            while (outputIncrement > 1024 && inputIncrement > 1) {
                outputIncrement /= 2;
                inputIncrement = size_t(int(outputIncrement / r));
            }
            // At r = 500 a 2048 window gives an output hop of 341 and an input hop of 0; one
            // doubling gives 682 and 1. Six hops then need 4092 samples, so the window becomes
            // 4096, and the r > 5 rule below takes it to 8192.
            while (inputIncrement < 1) {
                outputIncrement *= 2;
                inputIncrement = size_t(int(outputIncrement / r));
            }
            windowSize = std::max(windowSize, roundUp(outputIncrement * 6));
            if (r > 5) {
                while (windowSize < 8192) windowSize *= 2;
            }
        }
    }

    // Keeps at least four hops within a short input where the hop can still be halved. For 1000
    // samples a hop of 256 spans 1024, so it drops to 128. A duration of 0 means none was given.
    if (m_expectedInputDuration > 0) {
        while (inputIncrement * 4 > m_expectedInputDuration && inputIncrement > 1) {
            inputIncrement /= 2;
        }
    }

    m_fftSize = windowSize;
    // With smoothing the windows are twice the FFT size, and a frame has to be folded down before
    // its transform, as study() does.
    if (m_options & TS::OptionSmoothingOn) {
        m_aWindowSize = windowSize * 2;
        m_sWindowSize = windowSize * 2;
    } else {
        m_aWindowSize = windowSize;
        m_sWindowSize = windowSize;
    }
    m_increment = inputIncrement;

    log(1, "calculateSizes: time ratio and pitch scale", m_timeRatio, m_pitchScale);
    log(1, "effective ratio", r);
    log(1, "analysis and synthesis window sizes", double(m_aWindowSize), double(m_sWindowSize));
    log(1, "fft size", double(m_fftSize));
    log(1, "input increment and mean output increment", double(m_increment), m_increment * r);

    m_maxProcessSize = std::max({ m_maxProcessSize, m_aWindowSize, m_sWindowSize });

    // Room for two process blocks at the stretched length, or for one block lengthened by a lower
    // pitch, whichever is more. With blocks of 2048 and time ratio 1, the first gives 4096; at
    // pitch scale 0.25 the second gives 8192 and wins.
    m_outbufSize = size_t(std::ceil(std::max(
        m_maxProcessSize * 2 * std::max(m_timeRatio, 1.0),
        m_maxProcessSize / m_pitchScale)));

    if (m_realtime || m_threaded) {
        // The caller's thread and the producer run at different rates
        // here, so keep much more slack.
        m_outbufSize = m_outbufSize * 16;
    }

    log(1, "calculateSizes: outbuf size", double(m_outbufSize));
}

// Gives the channel a single-channel resampler. Both callers check that the channel has none,
// since the old pointer is overwritten without being deleted. Realtime asks for smooth ratio
// changes because the pitch may move while audio is playing; offline the ratio is mostly fixed.
void
R2Stretcher::createResampler(ChannelData &cd, int maxBufferSize, bool realtime)
{
    Resampler::Parameters params;
    params.quality = Resampler::FastestTolerable;
    params.initialSampleRate = 44100;
    params.maxBufferSize = maxBufferSize;
    params.debugLevel = std::max(m_log.getDebugLevel() - 1, 0);
    if (realtime) {
        params.dynamism = Resampler::RatioOftenChanging;
        params.ratioChange = Resampler::SmoothRatioChange;
    } else {
        params.dynamism = Resampler::RatioMostlyFixed;
        params.ratioChange = Resampler::SuddenRatioChange;
    }
    cd.resampler = new Resampler(params, 1);
}

// Grows the shared magnitude buffer to fit the largest channel. It does not shrink, so going back
// to a smaller size and up again costs no allocation. It has to run after the channels have taken
// their new sizes.
void
R2Stretcher::ensureMagnitudeScratch()
{
    size_t needed = 0;
    for (ChannelData *cd : m_channelData) {
        needed = std::max(needed, cd->getRealSize());
    }
    if (m_magnitudeSum.size() < needed) m_magnitudeSum.resize(needed, 0.0);
}

// Builds everything that depends on the calculated sizes. The constructor calls it once, and
// offline each reconfigure() comes back here, so it has to replace what an earlier call made as
// well as build from nothing.
void
R2Stretcher::configure()
{
    if (m_realtime) {
        log(1, "configure, realtime: pitch scale and channels", m_pitchScale, double(m_channels));
    } else {
        log(1, "configure, offline: pitch scale and channels", m_pitchScale, double(m_channels));
    }

    // Window and output sizes count as 0 until windows exist. The first call therefore sees a
    // change and builds everything, even if the calculated sizes equal the constructor's starting
    // values.
    const size_t prevFftSize = m_fftSize;
    const size_t prevAWindowSize = m_awindow ? m_aWindowSize : 0;
    const size_t prevSWindowSize = m_swindow ? m_sWindowSize : 0;
    const size_t prevOutbufSize = m_awindow ? m_outbufSize : 0;

    calculateSizes();

    const bool windowSizeChanged =
        (prevAWindowSize != m_aWindowSize) || (prevSWindowSize != m_sWindowSize);
    const bool outbufSizeChanged = (prevOutbufSize != m_outbufSize);
    const bool fftSizeChanged = (prevFftSize != m_fftSize);

    std::set<size_t> windowSizes;
    if (m_realtime) {
        // Sizes a ratio change may switch to, made now so that the
        // switch allocates nothing.
        windowSizes.insert(m_baseFftSize);
        windowSizes.insert(m_baseFftSize / 2);
        windowSizes.insert(m_baseFftSize * 2);
    }
    windowSizes.insert(m_fftSize);
    windowSizes.insert(m_aWindowSize);
    windowSizes.insert(m_sWindowSize);

    if (windowSizeChanged) {
        // Windows stay in the maps until destruction, so returning to an earlier size reuses them.
        // Each size gets a window and a sinc together, because pickWindows() looks both up by the
        // same key.
        for (size_t size : windowSizes) {
            if (m_windows.find(size) == m_windows.end()) {
                m_windows[size] = new Window<float>(WindowType::Hann, int(size));
                m_sincs[size] = new SincWindow<float>(int(size), int(size));
            }
        }
        pickWindows();
        log(1, "analysis and synthesis window areas",
            m_awindow->area(), m_swindow->area());
    }

    // New channels start without the audio and resamplers of the old ones, so the resamplers have
    // to be made after this step.
    if (windowSizeChanged || outbufSizeChanged) {
        for (ChannelData *cd : m_channelData) delete cd;
        m_channelData.clear();
        for (size_t c = 0; c < m_channels; ++c) {
            m_channelData.push_back(new ChannelData(
                windowSizes, std::max(m_aWindowSize, m_sWindowSize),
                m_fftSize, m_outbufSize));
        }
    }

    if (!m_realtime && (fftSizeChanged || !m_studyFFT)) {
        delete m_studyFFT;
        m_studyFFT = new FFT(int(m_fftSize), 0);
        m_studyFFT->initFloat();
    }

    // Realtime channels get a resampler even at pitch scale 1, so that a later pitch change need
    // not construct one while audio is running.
    if (m_pitchScale != 1.0 ||
        (m_options & TS::OptionPitchHighConsistency) ||
        m_realtime) {
        for (ChannelData *cd : m_channelData) {
            if (!cd->resampler) {
                createResampler(*cd, 65536, m_realtime);
            }
            // The largest of three needs. With an increment of 341, time ratio 0.5, pitch scale 1
            // and a 2048 window they are 341, 5456 and 4096, so the second decides.
            const size_t rbs = std::max({
                size_t(lrintf(std::ceil(m_increment * m_timeRatio * 2 / m_pitchScale))),
                m_increment * 16,
                m_aWindowSize * 2 });
            cd->setResampleBufSize(rbs);
        }
    }

    // The curves are built for one FFT size and are made afresh here. The new one has to be told
    // the detector type again, which is why m_detectorType is kept.
    delete m_phaseResetAudioCurve;
    m_phaseResetAudioCurve = new CompoundAudioCurve(
        CompoundAudioCurve::Parameters(int(m_sampleRate), int(m_fftSize)));
    m_phaseResetAudioCurve->setType(m_detectorType);

    delete m_silentAudioCurve;
    m_silentAudioCurve = new SilentAudioCurve(
        SilentAudioCurve::Parameters(int(m_sampleRate), int(m_fftSize)));

    // The calculator takes the input increment at construction, so it must be made after
    // calculateSizes().
    delete m_stretchCalculator;
    m_stretchCalculator = new StretchCalculator(
        m_sampleRate, m_increment,
        !(m_options & TS::OptionTransientsSmooth), m_log);
    m_stretchCalculator->setDebugLevel(m_log.getDebugLevel());

    m_inputDuration = 0;

    ensureMagnitudeScratch();

    // Half a window of silence puts the first input sample at the centre of the first frame.
    // Channels that were kept above are reset first, so the silence is all they hold. study()
    // reads the same ring and takes this half window off its duration.
    if (!m_realtime) {
        log(1, "offline mode: prefilling with", double(m_aWindowSize / 2));
        for (ChannelData *cd : m_channelData) {
            cd->reset();
            cd->inbuf->zero(int(m_aWindowSize / 2));
        }
    } else {
        log(1, "realtime mode: no prefill");
    }
}

// Points the current windows at the map entries for the current sizes, which must already exist
// there. The energy is the sum of squares of what a frame is multiplied by: the window alone, or
// window times sinc when the window is longer than the FFT. The floor keeps it above zero.
void
R2Stretcher::pickWindows()
{
    m_awindow = m_windows[m_aWindowSize];
    m_afilter = m_sincs[m_aWindowSize];
    m_swindow = m_windows[m_sWindowSize];

    const bool filtered = (m_aWindowSize > m_fftSize);
    double energy = 0.0;
    for (int i = 0; i < m_awindow->size(); ++i) {
        const double w = double(m_awindow->value(i)) *
            (filtered ? double(m_afilter->value(i)) : 1.0);
        energy += w * w;
    }
    m_aWindowEnergy = std::max(energy, 1.0e-12);
}

// Applies changed settings. Offline this goes through configure(), after which the comparisons
// below find the sizes already up to date. Realtime keeps its channels and resizes them in place,
// since deleting them would drop audio in progress.
void
R2Stretcher::reconfigure()
{
    if (!m_realtime) {
        if (m_mode == ProcessMode::Studying) {
            // Plan what was studied at the old sizes before they go.
            calculateStretch();
            // The plan for these frames is now in m_outputIncrements, so the curves and the
            // duration start again for frames of the new size.
            m_phaseResetDf.clear();
            m_silence.clear();
            m_inputDuration = 0;
        }
        configure();
    }

    const size_t prevFftSize = m_fftSize;
    const size_t prevAWindowSize = m_aWindowSize;
    const size_t prevSWindowSize = m_sWindowSize;
    const size_t prevOutbufSize = m_outbufSize;

    calculateSizes();

    bool somethingChanged = false;

    if (m_aWindowSize != prevAWindowSize || m_sWindowSize != prevSWindowSize) {

        const size_t sizes[] = { m_fftSize, m_aWindowSize, m_sWindowSize };
        for (size_t size : sizes) {
            // configure() made the likely sizes beforehand, so this allocates only for a size
            // outside that set, and says so in the log.
            if (m_windows.find(size) == m_windows.end()) {
                log(0, "WARNING: reconfigure(): window allocation required in realtime mode, size", double(size));
                m_windows[size] = new Window<float>(WindowType::Hann, int(size));
                m_sincs[size] = new SincWindow<float>(int(size), int(size));
            }
        }
        pickWindows();

        for (ChannelData *cd : m_channelData) {
            cd->setSizes(std::max(m_aWindowSize, m_sWindowSize), m_fftSize);
        }
        ensureMagnitudeScratch();
        somethingChanged = true;
    }

    if (m_outbufSize != prevOutbufSize) {
        for (ChannelData *cd : m_channelData) {
            cd->setOutbufSize(m_outbufSize);
        }
        somethingChanged = true;
    }

    // A fallback: in realtime configure() has already given each channel a resampler, and the loop
    // passes over those.
    if (m_pitchScale != 1.0) {
        for (ChannelData *cd : m_channelData) {
            if (cd->resampler) continue;
            log(0, "WARNING: reconfigure(): resampler construction required in RT mode");
            createResampler(*cd, int(m_sWindowSize), true);
            cd->setResampleBufSize(std::max(
                size_t(lrintf(std::ceil(m_increment * m_timeRatio * 2 / m_pitchScale))),
                m_increment * 16));
            somethingChanged = true;
        }
    }

    if (m_fftSize != prevFftSize) {
        m_phaseResetAudioCurve->setFftSize(int(m_fftSize));
        m_silentAudioCurve->setFftSize(int(m_fftSize));
        somethingChanged = true;
    }

    if (somethingChanged) {
        log(1, "reconfigure: at least one parameter changed");
    } else {
        log(1, "reconfigure: nothing changed");
    }
}

// Offline the whole plan is calculated from one ratio, so it cannot change while studying or
// processing. Realtime accepts a new ratio at any point.
void
R2Stretcher::setTimeRatio(double ratio)
{
    if (!m_realtime && (m_mode == ProcessMode::Studying ||
                        m_mode == ProcessMode::Processing)) {
        log(0, "R2Stretcher::setTimeRatio: Cannot set ratio while studying or processing in non-RT mode");
        return;
    }
    if (ratio == m_timeRatio) return;
    m_timeRatio = ratio;
    reconfigure();
}

void
R2Stretcher::setPitchScale(double scale)
{
    if (!m_realtime && (m_mode == ProcessMode::Studying ||
                        m_mode == ProcessMode::Processing)) {
        log(0, "R2Stretcher::setPitchScale: Cannot set ratio while studying or processing in non-RT mode");
        return;
    }
    if (scale == m_pitchScale) return;

    // Both are read before the scale changes, because resampleBeforeStretching() looks at the
    // current one. In realtime with default options, going from 0.9 to 1.1 turns its answer from
    // false to true, so the resamplers are reset below.
    const bool was1 = (m_pitchScale == 1.0);
    const bool rbs = resampleBeforeStretching();

    m_pitchScale = scale;
    reconfigure();

    if (!(m_options & TS::OptionPitchHighConsistency) &&
        (was1 || resampleBeforeStretching() != rbs) &&
        m_pitchScale != 1.0) {
        // The resampler is taking over from unshifted output: start it
        // clean rather than gliding from a stale ratio.
        for (ChannelData *cd : m_channelData) {
            if (cd->resampler) cd->resampler->reset();
        }
    }
}

void
R2Stretcher::setTransientsOption(int options)
{
    if (!m_realtime) {
        log(0, "R2Stretcher::setTransientsOption: Not permissible in non-realtime mode");
        return;
    }
    // Only the transient bits are taken from the argument; the rest of m_options stays. With
    // neither bit set hard peaks are used, and the calculator is told directly because no size
    // depends on this.
    const int mask = TS::OptionTransientsMixed | TS::OptionTransientsSmooth;
    m_options = (m_options & ~mask) | (options & mask);
    m_stretchCalculator->setUseHardPeaks(!(m_options & TS::OptionTransientsSmooth));
}

void
R2Stretcher::setDetectorOption(int options)
{
    if (!m_realtime) {
        log(0, "R2Stretcher::setDetectorOption: Not permissible in non-realtime mode");
        return;
    }
    const int mask = TS::OptionDetectorPercussive | TS::OptionDetectorSoft;
    m_options = (m_options & ~mask) | (options & mask);

    int type = CompoundAudioCurve::CompoundDetector;
    // Percussive is tested first and wins if both bits are set; with neither the compound detector
    // is used.
    if (m_options & TS::OptionDetectorPercussive) {
        type = CompoundAudioCurve::PercussiveDetector;
    } else if (m_options & TS::OptionDetectorSoft) {
        type = CompoundAudioCurve::SoftDetector;
    }
    if (type == m_detectorType) return;
    m_detectorType = type;
    m_phaseResetAudioCurve->setType(m_detectorType);
}

void
R2Stretcher::setPitchOption(int options)
{
    if (!m_realtime) {
        log(0, "R2Stretcher::setPitchOption: Pitch option is not used in non-RT mode");
        return;
    }
    const int mask = TS::OptionPitchHighQuality | TS::OptionPitchHighConsistency;
    const int prev = m_options;
    m_options = (m_options & ~mask) | (options & mask);
    // The pitch option decides where resampling happens, and calculateSizes() picks its overlap by
    // that, so the sizes have to be worked out again.
    if (prev != m_options) reconfigure();
}

// Unlike the pitch option, this bit and the formant bit play no part in the size calculation, so
// both can change in either mode without a reconfigure().
void
R2Stretcher::setPhaseOption(int options)
{
    m_options = (m_options & ~int(TS::OptionPhaseIndependent)) |
        (options & TS::OptionPhaseIndependent);
}

void
R2Stretcher::setFormantOption(int options)
{
    m_options = (m_options & ~int(TS::OptionFormantPreserved)) |
        (options & TS::OptionFormantPreserved);
}

void
R2Stretcher::setKeyFrameMap(const std::map<size_t, size_t> &mapping)
{
    if (m_realtime) {
        log(0, "R2Stretcher::setKeyFrameMap: Cannot specify key frame map in RT mode");
        return;
    }
    if (m_mode == ProcessMode::Processing) {
        log(0, "R2Stretcher::setKeyFrameMap: Cannot specify key frame map after process() has begun");
        return;
    }
    m_stretchCalculator->setKeyFrameMap(mapping);
}

void
R2Stretcher::setMaxProcessSize(size_t samples)
{
    log(2, "R2Stretcher::setMaxProcessSize", double(samples));
    // Requests can only raise the size. A larger value matters through m_outbufSize, which
    // calculateSizes() derives from it; reset() is what drops an earlier request.
    if (samples <= m_maxProcessSize) return;
    if (!m_realtime && (m_mode == ProcessMode::Processing ||
                        m_mode == ProcessMode::Finished)) {
        // Offline reconfiguration rebuilds the channels, which would throw
        // away the output in progress and pull them from under the
        // workers. Output buffers grow on demand instead.
        log(0, "R2Stretcher::setMaxProcessSize: Cannot change process size after process() has begun in non-RT mode");
        return;
    }
    log(2, "R2Stretcher::setMaxProcessSize: increasing from, to",
        double(m_maxProcessSize), double(samples));
    m_maxProcessSize = samples;
    reconfigure();
}

void
R2Stretcher::setExpectedInputDuration(size_t samples)
{
    if (samples == m_expectedInputDuration) return;
    if (!m_realtime && (m_mode == ProcessMode::Processing ||
                        m_mode == ProcessMode::Finished)) {
        log(0, "R2Stretcher::setExpectedInputDuration: Cannot change expected duration after process() has begun in non-RT mode");
        return;
    }
    // Set before reconfigure(), because the input hop is shortened to suit a short duration. A
    // call with 0 removes that limit.
    m_expectedInputDuration = samples;
    reconfigure();
}

float
R2Stretcher::getFrequencyCutoff(int n) const
{
    switch (n) {
    case 0: return m_freq0;
    case 1: return m_freq1;
    case 2: return m_freq2;
    default: return 0.f;
    }
}

void
R2Stretcher::setFrequencyCutoff(int n, float f)
{
    switch (n) {
    case 0: m_freq0 = f; break;
    case 1: m_freq1 = f; break;
    case 2: m_freq2 = f; break;
    default: break;
    }
}

void
R2Stretcher::setDebugLevel(int level)
{
    m_log.setDebugLevel(level);
    // The calculator keeps a level of its own, so it has to be told separately.
    if (m_stretchCalculator) m_stretchCalculator->setDebugLevel(level);
}

// Returns the engine to its state before any audio, keeping options, ratio and pitch. Workers are
// joined first, and the mutex stays held until the channels and curves they use have been cleared.
void
R2Stretcher::reset()
{
    if (m_threaded) {
        m_threadSetMutex.lock();
        stopThreads();
    }

    m_emergencyScavenger.scavenge();

    if (m_stretchCalculator) m_stretchCalculator->reset();
    for (ChannelData *cd : m_channelData) cd->reset();

    // Must come before reconfigure(): in the Studying mode that would plan a stream that has just
    // been discarded.
    m_mode = ProcessMode::Created;
    if (m_phaseResetAudioCurve) m_phaseResetAudioCurve->reset();
    if (m_silentAudioCurve) m_silentAudioCurve->reset();
    m_expectedInputDuration = 0;
    // Forgets any enlarged request; calculateSizes() raises it again to the window size.
    m_maxProcessSize = 0;
    m_inputDuration = 0;
    m_silentHistory = 0;

    // A reset engine is as new: a plan or curve left from the previous
    // stream would be applied to the next one.
    m_phaseResetDf.clear();
    m_silence.clear();
    m_outputIncrements.clear();

    if (m_threaded) m_threadSetMutex.unlock();

    reconfigure();
}

// Passes the input through channel 0's ring and analyses one frame per increment. Each frame adds
// one entry to m_phaseResetDf and one to m_silence, so index i means the same frame in both, as
// calculateStretch() needs. Input short of a full window waits in the ring for the next call.
void
R2Stretcher::study(const float *const *input, size_t samples, bool final)
{
    if (m_realtime) {
        log(0, "R2Stretcher::study: Not meaningful in realtime mode");
        return;
    }
    if (m_mode == ProcessMode::Processing || m_mode == ProcessMode::Finished) {
        log(0, "R2Stretcher::study: Cannot study after processing");
        return;
    }
    m_mode = ProcessMode::Studying;

    if (m_channelData.empty()) return;

    ChannelData &cd = *m_channelData[0];
    RingBuffer<float> &inbuf = *cd.inbuf;

    const float *mixdown = nullptr;
    std::vector<float> mixbuf;

    // The channels are averaged into one signal, so a single curve and a single plan serve them
    // all.
    if (m_channels > 1 || final) {
        mixbuf.assign(samples, 0.f);
        for (size_t c = 0; c < m_channels; ++c) {
            for (size_t i = 0; i < samples; ++i) mixbuf[i] += input[c][i];
        }
        for (size_t i = 0; i < samples; ++i) mixbuf[i] /= float(m_channels);
        mixdown = mixbuf.data();
    } else {
        mixdown = input[0];
    }

    const int fftSize = int(m_fftSize);
    const int aw = int(m_aWindowSize);
    std::vector<float> magnitudes(size_t(fftSize / 2 + 1), 0.f);
    float *frame = cd.accumulator;
    float *folded = cd.fltbuf;

    size_t consumed = 0;
    while (consumed < samples) {

        size_t writable = size_t(inbuf.writeSpace());
        writable = std::min(writable, samples - consumed);

        if (writable == 0) {
            log(0, "WARNING: writable == 0: consumed, samples",
                double(consumed), double(samples));
        } else {
            inbuf.write(mixdown + consumed, int(writable));
            consumed += writable;
        }

        // A final call may end on a part-filled frame, but only once all
        // of its input is in: before that a short frame is just input not
        // yet written, and analysing it would show a false onset.
        while (inbuf.readSpace() >= aw ||
               (final && consumed == samples && inbuf.readSpace() >= aw / 2)) {

            const int got = inbuf.peek(frame, std::min(inbuf.readSpace(), aw));
            // Only a short frame at the end of the input leaves anything to clear; got equals aw
            // otherwise.
            vzero(frame + got, aw - got);

            const float *spectrumInput = frame;
            if (fftSize == aw) {
                m_awindow->apply(frame);
            } else {
                if (aw > fftSize) m_afilter->apply(frame);
                m_awindow->apply(frame);
                vzero(folded, fftSize);
                // Folding adds samples that lie one FFT length apart and puts the frame's centre
                // at index 0. With a 4096 window and a 2048 FFT, j starts at 0, so samples 0 and
                // 2048 both land there. The unfolded case above skips this rotation, which
                // magnitudes do not show.
                int j = (fftSize - aw / 2) % fftSize;
                if (j < 0) j += fftSize;
                for (int i = 0; i < aw; ++i) {
                    folded[j] += frame[i];
                    if (++j == fftSize) j = 0;
                }
                spectrumInput = folded;
            }

            m_studyFFT->forwardMagnitude(spectrumInput, magnitudes.data());

            const float df = m_phaseResetAudioCurve->processFloat(
                magnitudes.data(), int(m_increment));
            m_phaseResetDf.push_back(df);

            const bool silent = m_silentAudioCurve->processFloat(
                magnitudes.data(), int(m_increment)) > 0.f;
            if (silent) log(2, "silence at", double(m_inputDuration));
            m_silence.push_back(silent);

            m_inputDuration += m_increment;
            inbuf.skip(int(m_increment));
        }
    }

    // Adds the tail still in the ring and removes the silence configure() put in front. With a
    // 2048 window, a hop of 256 and 2048 samples, the ring takes 3072 in all: nine frames count
    // 2304, 768 remain, and 3072 - 1024 gives back 2048.
    if (final) {
        const int rs = inbuf.readSpace();
        m_inputDuration += size_t(rs);
        if (m_inputDuration > m_aWindowSize / 2) {
            m_inputDuration -= m_aWindowSize / 2;
        }
    }
}

// Turns the studied curve into one output increment per frame. A negative increment marks a frame
// whose phases are to be reset. The expected duration, if set, takes precedence over the one
// counted by study().
void
R2Stretcher::calculateStretch()
{
    size_t inputDuration = m_inputDuration;

    if (m_expectedInputDuration != 0) {
        if (m_expectedInputDuration != m_inputDuration) {
            log(0, "WARNING: Actual study() duration differs from duration set by setExpectedInputDuration - using the latter for calculation",
                double(m_inputDuration), double(m_expectedInputDuration));
        }
        inputDuration = m_expectedInputDuration;
    }

    m_stretchCalculator->setAnalysisWindowSize(m_aWindowSize);
    std::vector<int> increments = m_stretchCalculator->calculate(
        getEffectiveRatio(), inputDuration, m_phaseResetDf);

    // A long silence leaves nothing to keep coherent: reset phases there,
    // so the next sound starts clean.
    int history = 0;
    // The number of hops in one window. With 2048 and 256 it is 8, so the eighth silent frame in a
    // row is the first to be marked, and marking goes on until a frame with sound sets the count
    // back to 0.
    const int silentLimit = int(m_aWindowSize / m_increment);
    for (size_t i = 0; i < increments.size() && i < m_silence.size(); ++i) {
        if (m_silence[i]) ++history;
        else history = 0;
        // An increment the calculator has already made negative is left alone, as negating it
        // again would remove the reset.
        if (history >= silentLimit && increments[i] >= 0) {
            increments[i] = -increments[i];
            log(2, "phase reset on silence: silent history", double(history));
        }
    }

    // Appended rather than assigned, because reconfigure() may already have planned an earlier
    // part of the input.
    m_outputIncrements.insert(m_outputIncrements.end(),
                              increments.begin(), increments.end());
}

// The delay in output samples, half an analysis window. If resampling comes after the stretcher,
// it rescales the delay too: 1024 samples at pitch scale 2 become 512. Offline the answer is 0.
size_t
R2Stretcher::getStartDelay() const
{
    if (!m_realtime) return 0;
    const size_t half = m_aWindowSize / 2;
    if (resampleBeforeStretching()) return half;
    return size_t(std::ceil(double(half) / m_pitchScale));
}

// The padding in input samples that amounts to half a window at the stretcher. If resampling comes
// first the pad is rescaled on its way in, so at pitch scale 2 it takes 2048 samples to arrive as
// 1024. Offline configure() prefills the ring instead.
size_t
R2Stretcher::getPreferredStartPad() const
{
    if (!m_realtime) return 0;
    const size_t half = m_aWindowSize / 2;
    if (!resampleBeforeStretching()) return half;
    return size_t(std::ceil(double(half) * m_pitchScale));
}

// Offline this returns the whole plan and can be repeated. In realtime it empties the ring
// although it is const, so a second call returns only what was added in between.
// getPhaseResetCurve() works the same way.
std::vector<int>
R2Stretcher::getOutputIncrements() const
{
    if (!m_realtime) return m_outputIncrements;
    std::vector<int> increments;
    while (m_lastProcessOutputIncrements.readSpace() > 0) {
        increments.push_back(m_lastProcessOutputIncrements.readOne());
    }
    return increments;
}

std::vector<float>
R2Stretcher::getPhaseResetCurve() const
{
    if (!m_realtime) return m_phaseResetDf;
    std::vector<float> df;
    while (m_lastProcessPhaseResetDf.readSpace() > 0) {
        df.push_back(m_lastProcessPhaseResetDf.readOne());
    }
    return df;
}

// Gives the chunk numbers of the peaks from the calculator's last run, not sample positions.
// Realtime returns an empty list.
std::vector<int>
R2Stretcher::getExactTimePoints() const
{
    std::vector<int> points;
    if (m_realtime) return points;
    for (const auto &peak : m_stretchCalculator->getLastCalculatedPeaks()) {
        points.push_back(int(peak.chunk));
    }
    return points;
}

}
