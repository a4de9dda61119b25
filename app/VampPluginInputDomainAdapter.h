// Lets a frequency-domain plugin take time-domain input: each block is
// windowed, centred and transformed before the plugin sees it.
#pragma once

#include <vamp-hostsdk/PluginWrapper.h>

#include <memory>
#include <vector>

namespace brindlewick { class FFT; }

namespace Korrin {

class VampPluginInputDomainAdapter : public Vamp::HostExt::PluginWrapper
{
public:
    // Takes ownership of the plugin.
    explicit VampPluginInputDomainAdapter(Vamp::Plugin *plugin);
    ~VampPluginInputDomainAdapter() override;

    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    InputDomain getInputDomain() const override { return TimeDomain; }
    size_t getPreferredBlockSize() const override;
    FeatureSet process(const float *const *inputBuffers, Vamp::RealTime timestamp) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_d;
};

}
