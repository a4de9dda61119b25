/*
 * Works out the speed from the pass number alone, so passes can be asked for in any order.
 */
#include "SpeedTrainer.h"

#include <algorithm>
#include <cmath>

namespace Vantor {

namespace {
constexpr double kLowest = 1.0, kHighest = 1000.0;
}

bool SpeedTrainer::isValid() const
{
    auto inRange = [](double p) { return std::isfinite(p) && p >= kLowest && p <= kHighest; };
    return inRange(startPercent) && inRange(targetPercent) && std::isfinite(stepPercent) &&
           stepPercent > 0.0 && passesPerStep >= 1;
}

double SpeedTrainer::speedForPass(int pass) const
{
    if (!isValid()) return startPercent;
    // Integer division holds a speed for passesPerStep passes: with 2 per step, a start of 70 and
    // a step of 5, pass 3 has moved one step, to 75. A negative pass counts as pass 0.
    const int steps = std::max(pass, 0) / passesPerStep;
    const double moved = steps * stepPercent;
    if (targetPercent >= startPercent) return std::min(targetPercent, startPercent + moved);
    return std::max(targetPercent, startPercent - moved);
}

bool SpeedTrainer::isAtTarget(int pass) const
{
    return speedForPass(pass) == targetPercent;
}

}
