// A stretcher logger that drops everything: for batch work and tests,
// where the engines' warnings have nobody to read them.
#pragma once

#include "tessaly/TessalyStretcher.h"

namespace Vantor {

class SilentLogger : public Tessaly::TessalyStretcher::Logger
{
public:
    void log(const char *, double, double) override {}
    void log(const char *, double) override {}
    void log(const char *) override {}
};

}
