#include "StartupSequence.h"

#include "Debug.h"
#include "VantorApplication.h"

namespace Vantor {

int runStartupSequence(VantorApplication &, const StartupOptions &options)
{
    if (!options.iconFound) {
        Debug::log() << "Note: Failed to find icon files in resources" << endl;
    }
    // The main window joins here; until then the program starts, logs and
    // ends cleanly.
    if (!options.files.isEmpty()) {
        Debug::log() << "main: File argument given, but this build has no main window: "
                     << options.files.first() << endl;
    }
    Debug::log() << "main: No main window in this build, exiting" << endl;
    return 0;
}

}
