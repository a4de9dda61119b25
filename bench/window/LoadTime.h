// bench_window --load-time FILE: the outline's cost while a file loads.
#pragma once

#include <string>

namespace windowbench {

// Prints a table; returns the exit status.
int runLoadTime(const std::string &path, int runs);

}
