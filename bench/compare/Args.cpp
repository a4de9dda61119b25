/*
 * Parses a whole argument with strtod; empty text, trailing characters, infinity or NaN reach
 * usage.
 */
#include "Args.h"

#include <cmath>
#include <cstdlib>

namespace compare {

double numberArgument(const char *text, void (*usage)())
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v)) usage();
    return v;
}

}
