// Command-line arguments of the comparison tools.
#pragma once

namespace compare {

// The finite number text holds, all of it; otherwise calls usage, which
// must not return.
double numberArgument(const char *text, void (*usage)());

}
