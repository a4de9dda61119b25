#include "StretcherOptions.h"

#include "tessaly/TessalyStretcher.h"

namespace Vantor {

using Tessaly::TessalyStretcher;

int stretcherOptions(const StretchSettings &s, bool realTime)
{
    // Bit 0x10 is ignored by the engines; it has always been set here.
    int options = 0x00000010;
    if (realTime) {
        options |= TessalyStretcher::OptionProcessRealTime | TessalyStretcher::OptionPitchHighConsistency;
    } else {
        options |= TessalyStretcher::OptionPitchHighQuality;
    }
    if (s.finer) options |= TessalyStretcher::OptionEngineFiner;
    if (s.formantPreserved) options |= TessalyStretcher::OptionFormantPreserved;
    if (s.channelsTogether) options |= TessalyStretcher::OptionChannelsTogether;
    if (s.finer) return options;
    switch (s.crispness) {
    case 0:
        options |= TessalyStretcher::OptionWindowLong | TessalyStretcher::OptionPhaseIndependent |
            TessalyStretcher::OptionTransientsSmooth;
        break;
    case 1:
        options |= TessalyStretcher::OptionWindowLong | TessalyStretcher::OptionPhaseIndependent |
            TessalyStretcher::OptionDetectorSoft;
        break;
    case 2:
        options |= TessalyStretcher::OptionPhaseIndependent | TessalyStretcher::OptionTransientsSmooth;
        break;
    case 3: options |= TessalyStretcher::OptionTransientsSmooth; break;
    case 4: options |= TessalyStretcher::OptionTransientsMixed; break;
    case 6: options |= TessalyStretcher::OptionWindowShort | TessalyStretcher::OptionPhaseIndependent; break;
    default: break;
    }
    return options;
}

int windowClassOf(int crispness)
{
    if (crispness == 6) return 0;
    if (crispness == 0 || crispness == 1) return 2;
    return 1;
}

}
