/*
 * Stands between a host that delivers samples and a plugin that expects spectra. initialise checks
 * the block size and builds the window, the transform and the buffers; process then fills one
 * spectrum per channel and passes the plugin pointers to them. A plugin that takes time-domain
 * input is called straight through, with no buffers built.
 */
#include "VampPluginInputDomainAdapter.h"

#include "dsp/FFT.h"
#include "dsp/VectorOps.h"
#include "dsp/Window.h"

#include <cmath>
#include <iostream>

namespace Korrin {

// The application's own window: single precision, classic shapes only.
template <typename T>
using Window = brindlewick::Window<T, brindlewick::ApplicationWindowPolicy>;

class VampPluginInputDomainAdapter::Impl
{
public:
    size_t channels = 0;
    size_t blockSize = 0;
    float sampleRate = 0.f;
    std::unique_ptr<Window<float>> window;
    // Null until initialise succeeds in its checks for a frequency-domain plugin; process uses
    // that to decide whether to transform.
    std::unique_ptr<brindlewick::FFT> fft;
    // Scratch space for one windowed block, reused by the channels in turn.
    std::vector<float> frame;
    std::vector<std::vector<float>> spectra;
    std::vector<const float *> pointers;
};

namespace {
// n & (n - 1) clears the lowest set bit, so the result is zero when just one bit was set. Zero
// itself is ruled out first.
bool isPowerOfTwo(size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

size_t nearestPowerOfTwo(size_t n)
{
    size_t lower = 1;
    while (lower * 2 <= n) lower *= 2;
    // For 1000 the neighbours are 512 and 1024, at distances 488 and 24, so 1024 wins; 768 is 256
    // from both and gives 512.
    const size_t upper = lower * 2;
    return (n - lower <= upper - n) ? lower : upper; // the lower one on a tie
}
}

VampPluginInputDomainAdapter::VampPluginInputDomainAdapter(Vamp::Plugin *plugin) :
    PluginWrapper(plugin),
    m_d(std::make_unique<Impl>())
{
    m_d->sampleRate = plugin->getInputSampleRate();
}

// Defined here because deleting m_d needs the complete Impl, which the header only declares.
VampPluginInputDomainAdapter::~VampPluginInputDomainAdapter() = default;

size_t VampPluginInputDomainAdapter::getPreferredBlockSize() const
{
    size_t n = m_plugin->getPreferredBlockSize();
    if (m_plugin->getInputDomain() != FrequencyDomain) return n;
    // Zero means the plugin has no preference.
    if (n == 0) n = 1024;
    if (n < 2) {
        std::cerr << "WARNING: VampPluginInputDomainAdapter::Impl::initialise: blocksize < 2 not"
                  << "supported, increasing from " << n << " to 2" << std::endl;
        return 2;
    }
    if (!isPowerOfTwo(n)) {
        const size_t m = nearestPowerOfTwo(n);
        std::cerr << "WARNING: VampPluginInputDomainAdapter::Impl::initialise: non-power-of-two\nblocksize "
                  << n << " not supported, using blocksize " << m << " instead" << std::endl;
        return m;
    }
    return n;
}

bool VampPluginInputDomainAdapter::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    if (m_plugin->getInputDomain() == FrequencyDomain) {
        if (blockSize < 2) {
            std::cerr << "ERROR: VampPluginInputDomainAdapter::Impl::initialise: blocksize < 2 not supported"
                      << std::endl;
            return false;
        }
        // getPreferredBlockSize rounds such a size, but here the host has already settled on it,
        // so it is refused, before any state in m_d changes.
        if (!isPowerOfTwo(blockSize)) {
            std::cerr << "ERROR: VampPluginInputDomainAdapter::Impl::initialise: non-power-of-two\nblocksize "
                      << blockSize << " not supported" << std::endl;
            return false;
        }
        m_d->channels = channels;
        m_d->blockSize = blockSize;
        m_d->window = std::make_unique<Window<float>>(brindlewick::WindowType::Hann, int(blockSize));
        m_d->fft = std::make_unique<brindlewick::FFT>(int(blockSize));
        m_d->fft->initFloat();
        m_d->frame.assign(blockSize, 0.f);
        // A real transform of blockSize samples gives blockSize / 2 + 1 complex bins, stored as
        // real and imaginary pairs: 1024 samples need 513 bins, or 1026 floats.
        m_d->spectra.assign(channels, std::vector<float>(blockSize + 2, 0.f));
        m_d->pointers.assign(channels, nullptr);
        // These pointers stay valid between calls because the spectra are resized nowhere but in
        // the assign above.
        for (size_t c = 0; c < channels; ++c) m_d->pointers[c] = m_d->spectra[c].data();
    }
    return m_plugin->initialise(channels, stepSize, blockSize);
}

VampPluginInputDomainAdapter::FeatureSet
VampPluginInputDomainAdapter::process(const float *const *input, Vamp::RealTime timestamp)
{
    if (m_plugin->getInputDomain() != FrequencyDomain || !m_d->fft) {
        return m_plugin->process(input, timestamp);
    }
    // The spectrum describes the middle of the block.
    timestamp = timestamp + Vamp::RealTime::frame2RealTime(
        long(m_d->blockSize / 2), (unsigned int)std::lround(m_d->sampleRate));
    const int n = int(m_d->blockSize);
    for (size_t c = 0; c < m_d->channels; ++c) {
        // Windowing writes into frame, so the caller's input is left untouched.
        m_d->window->applyTo(input[c], m_d->frame.data());
        // Swapping the halves puts the middle of the block at index 0, so phases are measured from
        // the centre, the same instant the shifted timestamp names. With 1024 samples at 44100 Hz
        // that is 512 samples, about 11.6 ms, after the block's start.
        brindlewick::vswapHalves(m_d->frame.data(), n);
        m_d->fft->forwardInterleaved(m_d->frame.data(), m_d->spectra[c].data());
    }
    return m_plugin->process(m_d->pointers.data(), timestamp);
}

}
