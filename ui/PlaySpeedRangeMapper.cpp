/*
 * Converts between speed percent, time ratio and dial position. Both mapper directions go through
 * the ratio, and one takes the square root where the other squares, so a change to either formula
 * needs its counterpart.
 */
#include "PlaySpeedRangeMapper.h"

#include <algorithm>
#include <cmath>

namespace Korrin {

double timeRatioForSpeedPercent(double percent)
{
    // -100% gives ratio 2 and +100% gives 0.5.
    if (percent <= 0.0) return 1.0 - percent / 100.0;
    return 1.0 / (1.0 + percent / 100.0);
}

double speedPercentForTimeRatio(double ratio)
{
    if (ratio < 1.0) return (1.0 / ratio - 1.0) * 100.0;
    return (1.0 - ratio) * 100.0;
}

PlaySpeedRangeMapper::PlaySpeedRangeMapper(int minpos, int maxpos)
    : m_minpos(minpos), m_maxpos(maxpos), m_centre((minpos + maxpos) / 2)
{
}

int PlaySpeedRangeMapper::getPositionForValue(float percent) const
{
    const double a = m_minpos;
    const double c = m_centre;
    const double r = timeRatioForSpeedPercent(percent);
    const double stretch = std::max(r, 1.0 / r);
    // On a 0 to 200 dial, +100% has stretch 2, so x is 2500, its root 50, and the position 150.
    const double x = (stretch - 1.0) * 2500.0;
    const int d = int(std::lround(std::sqrt(x) * (c - a) / 100.0 + a));
    return r > 1.0 ? m_centre - d : m_centre + d;
}

float PlaySpeedRangeMapper::getValueForPosition(int position) const
{
    const int p = std::clamp(position, m_minpos, m_maxpos);
    const int d = std::abs(p - m_centre);
    double ratio = 1.0;
    if (d != m_minpos) {
        // Kept in double: an integer quotient here would break the round
        // trip through getPositionForValue for ranges not 0 ... 200.
        const double f = double(d - m_minpos) * 100.0 / double(m_centre - m_minpos);
        // The way back: position 150 gives f = 50 and ratio 2, inverted below to 0.5, which is
        // +100%.
        ratio = f * f / 2500.0 + 1.0;
    }
    if (p >= m_centre) ratio = 1.0 / ratio;
    return float(speedPercentForTimeRatio(ratio));
}

QString PlaySpeedRangeMapper::getUnit() const
{
    return QStringLiteral("%");
}

}
