/*
 * Holds one stretching engine behind a pointer and passes each public call to it. The option word
 * picks the engine at construction and nothing here replaces it later, so a setter cannot switch
 * engines. Calls that both engines support go to whichever exists; those that only one supports
 * return a fixed fallback, or do nothing, on the other. A caller thus needs no engine check, but
 * has to read a zero or an empty vector as possibly meaning "not supported".
 */
#include "TessalyStretcher.h"

#include "StretcherLog.h"
#include "r2/R2Stretcher.h"
#include "r3/R3Stretcher.h"

namespace Tessaly {

// Exactly one engine, chosen once from the option word.
class TessalyStretcher::Impl
{
public:
    // Leaves exactly one of the two engine pointers set, which the forwarding macros rely on. Only
    // the OptionEngineFiner bit decides: options 0x20000001 builds an R3Stretcher, while
    // 0x00000001 builds an R2Stretcher. The whole word is still handed on, so the engine sees the
    // other bits too.
    Impl(size_t sampleRate, size_t channels, std::shared_ptr<Logger> logger,
         Options options, double timeRatio, double pitchScale)
    {
        if (!logger) logger = std::make_shared<CerrLogger>();
        // The default level is read once, here, so a later setDefaultDebugLevel does not reach
        // this log. Its callables share ownership of the logger, which therefore lives as long as
        // any copy of the log does.
        const StretcherLog log(std::move(logger), getDefaultDebugLevel());
        if (options & OptionEngineFiner) {
            m_r3 = std::make_unique<R3Stretcher>(
                R3Stretcher::Parameters(double(sampleRate), int(channels), options),
                timeRatio, pitchScale, log);
        } else {
            m_r2 = std::make_unique<R2Stretcher>(
                sampleRate, channels, options, timeRatio, pitchScale, log);
        }
    }

    std::unique_ptr<R2Stretcher> m_r2;
    std::unique_ptr<R3Stretcher> m_r3;
};

TessalyStretcher::TessalyStretcher(size_t sampleRate, size_t channels, Options options,
                                   double initialTimeRatio, double initialPitchScale) :
    m_d(new Impl(sampleRate, channels, nullptr, options, initialTimeRatio, initialPitchScale))
{
}

TessalyStretcher::TessalyStretcher(size_t sampleRate, size_t channels,
                                   std::shared_ptr<Logger> logger, Options options,
                                   double initialTimeRatio, double initialPitchScale) :
    m_d(new Impl(sampleRate, channels, std::move(logger), options,
                 initialTimeRatio, initialPitchScale))
{
}

TessalyStretcher::~TessalyStretcher()
{
    // Impl is complete only in this source file, so the delete has to stay here rather than in the
    // header. Copying is disabled, so no second object holds the same pointer.
    delete m_d;
}

// Forwards to whichever engine exists; `fallback` is what an engine that
// lacks the operation returns.
#define TESSALY_BOTH(call) \
    do { if (m_d->m_r3) return m_d->m_r3->call; return m_d->m_r2->call; } while (0)
// For a void operation the fallback is void(), since a void function may return a void expression;
// the call then has no effect on the other engine.
#define TESSALY_R2_ONLY(call, fallback) \
    do { if (m_d->m_r2) return m_d->m_r2->call; return fallback; } while (0)
#define TESSALY_R3_ONLY(call, fallback) \
    do { if (m_d->m_r3) return m_d->m_r3->call; return fallback; } while (0)

void TessalyStretcher::reset() { TESSALY_BOTH(reset()); }
void TessalyStretcher::setTimeRatio(double ratio) { TESSALY_BOTH(setTimeRatio(ratio)); }
void TessalyStretcher::setPitchScale(double scale) { TESSALY_BOTH(setPitchScale(scale)); }
double TessalyStretcher::getTimeRatio() const { TESSALY_BOTH(getTimeRatio()); }
double TessalyStretcher::getPitchScale() const { TESSALY_BOTH(getPitchScale()); }

// Ignored by the Faster engine, whose getter below answers 0.0 whatever was set.
void TessalyStretcher::setFormantScale(double scale) { TESSALY_R3_ONLY(setFormantScale(scale), void()); }
double TessalyStretcher::getFormantScale() const { TESSALY_R3_ONLY(getFormantScale(), 0.0); }

size_t TessalyStretcher::getLatency() const { TESSALY_BOTH(getStartDelay()); }
size_t TessalyStretcher::getStartDelay() const { TESSALY_BOTH(getStartDelay()); }
size_t TessalyStretcher::getPreferredStartPad() const { TESSALY_BOTH(getPreferredStartPad()); }

void TessalyStretcher::setTransientsOption(Options options) { TESSALY_R2_ONLY(setTransientsOption(options), void()); }
void TessalyStretcher::setDetectorOption(Options options) { TESSALY_R2_ONLY(setDetectorOption(options), void()); }
void TessalyStretcher::setPhaseOption(Options options) { TESSALY_R2_ONLY(setPhaseOption(options), void()); }
void TessalyStretcher::setFormantOption(Options options) { TESSALY_BOTH(setFormantOption(options)); }
void TessalyStretcher::setPitchOption(Options options) { TESSALY_BOTH(setPitchOption(options)); }

void TessalyStretcher::setExpectedInputDuration(size_t samples) { TESSALY_BOTH(setExpectedInputDuration(samples)); }
void TessalyStretcher::setMaxProcessSize(size_t samples) { TESSALY_BOTH(setMaxProcessSize(samples)); }
// The Faster engine's limit is this constant; the Finer engine reports its own.
size_t TessalyStretcher::getProcessSizeLimit() const { TESSALY_R3_ONLY(getProcessSizeLimit(), size_t(524288)); }
void TessalyStretcher::setKeyFrameMap(const std::map<size_t, size_t> &mapping) { TESSALY_BOTH(setKeyFrameMap(mapping)); }

size_t TessalyStretcher::getSamplesRequired() const { TESSALY_BOTH(getSamplesRequired()); }
void TessalyStretcher::study(const float *const *input, size_t samples, bool final) { TESSALY_BOTH(study(input, samples, final)); }
void TessalyStretcher::process(const float *const *input, size_t samples, bool final) { TESSALY_BOTH(process(input, samples, final)); }
int TessalyStretcher::available() const { TESSALY_BOTH(available()); }
// Const covers only the m_d pointer, not the engine behind it, so a const call can still change
// the engine's state.
size_t TessalyStretcher::retrieve(float *const *output, size_t samples) const { TESSALY_BOTH(retrieve(output, samples)); }

float TessalyStretcher::getFrequencyCutoff(int n) const { TESSALY_R2_ONLY(getFrequencyCutoff(n), 0.f); }
void TessalyStretcher::setFrequencyCutoff(int n, float frequency) { TESSALY_R2_ONLY(setFrequencyCutoff(n, frequency), void()); }

// With the Finer engine this gives 0 and the three calls below give empty vectors, so check before
// dividing or indexing.
size_t TessalyStretcher::getInputIncrement() const { TESSALY_R2_ONLY(getInputIncrement(), size_t(0)); }
std::vector<int> TessalyStretcher::getOutputIncrements() const { TESSALY_R2_ONLY(getOutputIncrements(), std::vector<int>()); }
std::vector<float> TessalyStretcher::getPhaseResetCurve() const { TESSALY_R2_ONLY(getPhaseResetCurve(), std::vector<float>()); }
std::vector<int> TessalyStretcher::getExactTimePoints() const { TESSALY_R2_ONLY(getExactTimePoints(), std::vector<int>()); }

size_t TessalyStretcher::getChannelCount() const { TESSALY_BOTH(getChannelCount()); }
void TessalyStretcher::calculateStretch() { TESSALY_R2_ONLY(calculateStretch(), void()); }
int TessalyStretcher::getEngineVersion() const { return m_d->m_r3 ? 3 : 2; }
void TessalyStretcher::setDebugLevel(int level) { TESSALY_BOTH(setDebugLevel(level)); }

#undef TESSALY_BOTH
#undef TESSALY_R2_ONLY
#undef TESSALY_R3_ONLY

}
