// Known-answer checks of the WAV code that reads every peer's output, so a
// fault in it cannot pass for a difference between stretchers. The measures
// themselves are checked by the tests' test_stretch_measures.
#pragma once

namespace compare {

// Prints one line per check; true when all pass.
bool selfTest();

}
