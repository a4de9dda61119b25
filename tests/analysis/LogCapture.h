// Collects what a component logs, for tests that check messages.
#pragma once

#include "StretcherLog.h"

#include <memory>
#include <string>
#include <vector>

namespace analysistest {

struct LoggedLine {
    std::string message;
    // How many numbers came with the message, 0 to 2; those not supplied are stored as 0.0, so
    // this tells a logged zero from an absent one.
    int values;
    double first;
    double second;
};

struct LogCapture {
    // Held by shared pointer, so copies of a capture share one list.
    std::shared_ptr<std::vector<LoggedLine>> lines =
        std::make_shared<std::vector<LoggedLine>>();

    Tessaly::StretcherLog log(int level) const
    {
        // The callbacks capture this pointer rather than the object, so the log may outlive the
        // capture.
        auto l = lines;
        return Tessaly::StretcherLog(
            [l](const char *m) { l->push_back({m, 0, 0.0, 0.0}); },
            [l](const char *m, double a) { l->push_back({m, 1, a, 0.0}); },
            [l](const char *m, double a, double b) { l->push_back({m, 2, a, b}); },
            level);
    }

    // Returns the earliest exact match, or null; logging more lines may reallocate the vector and
    // leave the pointer dangling.
    const LoggedLine *find(const std::string &message) const
    {
        for (const auto &line : *lines) {
            if (line.message == message) return &line;
        }
        return nullptr;
    }

    int count(const std::string &message) const
    {
        int n = 0;
        for (const auto &line : *lines) {
            if (line.message == message) ++n;
        }
        return n;
    }
};

// A log that drops everything, for tests that do not look at messages.
inline Tessaly::StretcherLog quietLog()
{
    // Whatever passes the level still reaches an empty callback.
    return Tessaly::StretcherLog([](const char *) {},
                                 [](const char *, double) {},
                                 [](const char *, double, double) {},
                                 -1);
}

}
