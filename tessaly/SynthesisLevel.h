// Keeps one overlap-add's output at the level its frames' spectra imply.
// Frames whose phases no longer agree across hops (stretched noise,
// breath, cymbals) add partly out of step in the overlap-add and come
// out quieter than they went in; frames that agree (steady tones,
// onsets) come out at their level and are left alone. The finer engine
// keeps one per FFT size for all channels, so that the stereo image
// stays put; the faster engine two per channel (frames soon after a
// phase reset, and the rest), as its channels run in threads of their
// own.
#pragma once

#include <algorithm>
#include <vector>

namespace Tessaly {

class SynthesisLevel
{
public:
    // delayCapacity: the most hops between a frame and the output hop it
    // is centred on. synthesisWindowLength sets how fast the gain follows:
    // over two such windows.
    SynthesisLevel(int delayCapacity, int synthesisWindowLength);

    void reset();
    // For a window change that keeps the delay capacity: allocates nothing.
    void setSynthesisWindowLength(int synthesisWindowLength);
    int delayCapacity() const { return int(m_history.size()) - 1; }

    // A channel's frame for this hop: the mean power per sample its
    // synthesised bins stand for.
    void addExpected(double power) { m_expected += power; }
    // A channel's finished output hop: its energy.
    void addMeasured(double energy) { m_measured += energy; }

    // Closes the hop's measures. delay: hops from the frame centred on
    // the finished output hop to the newest.
    void endHop(int outhop, int delay);
    // Onsets come out at their level (their phases are reset), but the
    // frames around one see it smeared over their length while the
    // output has it in place: for the next hops nothing is measured and
    // the gain stays.
    void hold(int hops) { m_hold = std::max(m_hold, hops); }
    // What this size's frames stood for lately (smoothed energy).
    double expectedEnergy() const { return m_expectedEnergy; }
    // Sets the gain for the finished hop. share: this size's part of all
    // sizes' expected energy; a part far below the rest is left as it is
    // (its level cannot be heard, and a steady tone's leakage there
    // must not grow). At unity the output must equal the input, so the
    // gain is exactly 1.
    void settle(double share, bool unity);

    // Gains at the start and at the end of the finished hop.
    double fromGain() const { return m_fromGain; }
    double toGain() const { return m_gain; }

    static constexpr double minGain = 0.7;
    static constexpr double maxGain = 1.5;
    static constexpr double play = 1.0116; // 0.1 dB

private:
    double m_smoothing; // samples
    std::vector<double> m_history; // expected power per hop, newest at m_head
    int m_head;
    int m_filled;
    int m_hold;
    double m_expected;
    double m_measured;
    double m_expectedEnergy;  // smoothed, for the share
    double m_judgedExpected;  // both smoothed, away from onsets
    double m_judgedMeasured;
    double m_judgedGain;      // what they call for, before the share
    double m_fromGain;
    double m_gain;
};

}
