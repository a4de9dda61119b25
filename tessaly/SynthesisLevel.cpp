#include "SynthesisLevel.h"

#include <algorithm>
#include <cmath>

namespace Tessaly {

SynthesisLevel::SynthesisLevel(int delayCapacity, int synthesisWindowLength) :
    m_smoothing(1.0),
    m_history(std::size_t(std::max(delayCapacity, 0)) + 1, 0.0)
{
    setSynthesisWindowLength(synthesisWindowLength);
    reset();
}

void
SynthesisLevel::setSynthesisWindowLength(int synthesisWindowLength)
{
    m_smoothing = std::max(2.0 * synthesisWindowLength, 1.0);
}

void
SynthesisLevel::reset()
{
    std::fill(m_history.begin(), m_history.end(), 0.0);
    m_head = 0;
    m_filled = 0;
    m_hold = 0;
    m_expected = 0.0;
    m_measured = 0.0;
    m_expectedEnergy = 0.0;
    m_judgedExpected = 0.0;
    m_judgedMeasured = 0.0;
    m_judgedGain = 1.0;
    m_fromGain = 1.0;
    m_gain = 1.0;
}

void
SynthesisLevel::endHop(int outhop, int delay)
{
    const int capacity = int(m_history.size());
    m_head = (m_head + 1) % capacity;
    m_history[m_head] = m_expected;
    m_filled = std::min(m_filled + 1, capacity);
    delay = std::min(std::max(delay, 0), m_filled - 1);
    const double aligned = m_history[(m_head - delay + capacity) % capacity];

    // Energy sums rather than a mean of ratios: quiet hops weigh little.
    const double keep = std::exp(-double(outhop) / m_smoothing);
    m_expectedEnergy = keep * m_expectedEnergy + (1.0 - keep) * aligned * outhop;
    if (m_hold > 0) {
        --m_hold;
    } else {
        m_judgedExpected = keep * m_judgedExpected + (1.0 - keep) * aligned * outhop;
        m_judgedMeasured = keep * m_judgedMeasured + (1.0 - keep) * m_measured;
        // In silence there is nothing to judge by: keep the gain.
        const double floor = 1.0e-20;
        if (m_judgedExpected > floor && m_judgedMeasured > floor) {
            const double wanted = std::min(maxGain, std::max(minGain,
                std::sqrt(m_judgedExpected / m_judgedMeasured)));
            // With play: a hop's energy depends on where a tone's cycles
            // fall in it, and a gain that followed that ripple would put
            // sidebands on the tone. Drifts beyond the play are followed.
            m_judgedGain = std::min(wanted * play, std::max(wanted / play, m_judgedGain));
        }
    }
    m_expected = 0.0;
    m_measured = 0.0;
}

void
SynthesisLevel::settle(double share, bool unity)
{
    m_fromGain = m_gain;
    if (unity) {
        m_gain = 1.0;
        return;
    }
    // Full correction from 30 dB below the rest up, none under 40 dB.
    const double below = -10.0 * std::log10(std::max(share, 1.0e-30));
    const double weight = std::min(1.0, std::max(0.0, (30.0 - below) / 10.0));
    m_gain = 1.0 + weight * (m_judgedGain - 1.0);
}

}
