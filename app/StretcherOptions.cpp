/*
 * Turns the user's settings into the option bits a stretcher is built with. One static table,
 * indexed by crispness, supplies the window, transient, phase and detector bits; stretcherOptions
 * merges a row into its word and windowClassOf looks at the same row's window, so the two stay in
 * step when a row changes.
 */
#include "StretcherOptions.h"

#include "tessaly/TessalyStretcher.h"

#include <algorithm>

namespace Vantor {

using TS = Tessaly::TessalyStretcher;

const CrispnessOptions &crispnessOptions(int crispness)
{
    static const CrispnessOptions table[] = {
        {TS::OptionWindowLong, TS::OptionTransientsSmooth, TS::OptionPhaseIndependent, TS::OptionDetectorCompound},
        {TS::OptionWindowLong, TS::OptionTransientsCrisp, TS::OptionPhaseIndependent, TS::OptionDetectorSoft},
        {TS::OptionWindowStandard, TS::OptionTransientsSmooth, TS::OptionPhaseIndependent, TS::OptionDetectorCompound},
        {TS::OptionWindowStandard, TS::OptionTransientsSmooth, TS::OptionPhaseLocked, TS::OptionDetectorCompound},
        {TS::OptionWindowStandard, TS::OptionTransientsMixed, TS::OptionPhaseLocked, TS::OptionDetectorCompound},
        {TS::OptionWindowStandard, TS::OptionTransientsCrisp, TS::OptionPhaseLocked, TS::OptionDetectorCompound},
        {TS::OptionWindowShort, TS::OptionTransientsCrisp, TS::OptionPhaseIndependent, TS::OptionDetectorCompound},
    };
    // The clamp keeps the index inside the seven rows: -1 reads row 0 and 9 reads row 6. The
    // reference stays valid because the table is static.
    return table[std::clamp(crispness, 0, 6)];
}

int stretcherOptions(const StretchSettings &s, bool realTime)
{
    // Bit 0x10 is ignored by the engines; it has always been set here.
    int options = 0x00000010;
    if (realTime) {
        options |= TS::OptionProcessRealTime | TS::OptionPitchHighConsistency;
    } else {
        options |= TS::OptionPitchHighQuality;
    }
    if (s.finer) options |= TS::OptionEngineFiner;
    if (s.formantPreserved) options |= TS::OptionFormantPreserved;
    if (s.channelsTogether) options |= TS::OptionChannelsTogether;
    // With the finer engine the word carries no crispness bits, so changing the crispness leaves
    // it the same.
    if (s.finer) return options;
    const CrispnessOptions &c = crispnessOptions(s.crispness);
    return options | c.window | c.transients | c.phase | c.detector;
}

int windowClassOf(int crispness)
{
    // Crispness 0 and 1 give 2, 2 to 5 give 1, and 6 gives 0: going from 5 to 6 changes class,
    // going from 2 to 5 does not.
    switch (crispnessOptions(crispness).window) {
    case TS::OptionWindowShort: return 0;
    case TS::OptionWindowLong: return 2;
    default: return 1;
    }
}

}
