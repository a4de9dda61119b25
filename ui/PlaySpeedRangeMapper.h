// The speed dial's scale: positions either side of the centre slow down or
// speed up quadratically, so the fine steps sit around normal speed.
#pragma once

#include "RangeMapper.h"

namespace Korrin {

// Speed change in percent <-> time ratio (output duration / input duration).
// Slowing down by v% multiplies the length by 1 + v/100; speeding up by v%
// divides it by 1 + v/100, so +100% and -100% are not mirror images.
double timeRatioForSpeedPercent(double percent);
double speedPercentForTimeRatio(double ratio);

// Values are speed changes in percent. Positions from minpos to the centre
// run from ratio 5 down to 1, and on to ratio 0.2 at maxpos.
class PlaySpeedRangeMapper : public RangeMapper
{
public:
    PlaySpeedRangeMapper(int minpos, int maxpos);

    int getPositionForValue(float percent) const override;
    float getValueForPosition(int position) const override;
    QString getUnit() const override; // "%"

private:
    int m_minpos;
    int m_maxpos;
    int m_centre;
};

}
