// Known-answer checks of the measurements, so that a fault in them cannot
// pass for a difference between stretchers.
#pragma once

namespace compare {

// Prints one line per check; true when all pass.
bool selfTest();

}
