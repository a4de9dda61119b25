// Lifecycle shared by both engines.
#pragma once

namespace Tessaly {

enum class ProcessMode {
    Created = 0,    // after construction and after reset
    Studying = 1,   // study has been called
    Processing = 2, // process has been called
    Finished = 3    // the final block has been processed
};

}
