// The speed trainer of a practice loop: each time the loop wraps, the
// playing speed moves one step from its start towards its target (after a
// set number of passes at each speed), then stays at the target.
#pragma once

namespace Vantor {

struct SpeedTrainer
{
    double startPercent = 70.0;
    double stepPercent = 5.0;
    double targetPercent = 100.0;
    int passesPerStep = 1;

    // Usable settings: speeds inside the dial's range (1 % ... 1000 %), a
    // step above zero, at least one pass per step.
    bool isValid() const;

    // The speed, in percent, for loop pass `pass` (0: the first pass, played
    // from the start of the range before any wrap). Moves towards the
    // target whether it lies above or below the start; never overshoots.
    double speedForPass(int pass) const;

    // True once speedForPass(pass) has reached the target.
    bool isAtTarget(int pass) const;
};

}
