// How the engines report: a StretcherLog carries the caller's Logger and a
// debug level into each engine, which keeps its own copy for its lifetime.
#pragma once

#include "TessalyStretcher.h"

#include <atomic>
#include <functional>
#include <memory>

namespace Tessaly {

// Debug level given to stretchers when they are constructed. Initially 0;
// changed by TessalyStretcher::setDefaultDebugLevel.
int getDefaultDebugLevel();

// The default Logger: one line per call on standard error, numbers to 10
// significant digits. Whole lines are written under a lock, so calls from
// several threads do not interleave.
class CerrLogger : public TessalyStretcher::Logger
{
public:
    void log(const char *message, double firstValue, double secondValue) override;
    void log(const char *message, double value) override;
    void log(const char *message) override;
};

class StretcherLog
{
public:
    using Log0 = std::function<void(const char *)>;
    using Log1 = std::function<void(const char *, double)>;
    using Log2 = std::function<void(const char *, double, double)>;

    // Standard error, at the default debug level.
    StretcherLog();

    // Each callable keeps its own reference to the logger. A null logger
    // means standard error.
    explicit StretcherLog(std::shared_ptr<TessalyStretcher::Logger> logger);
    StretcherLog(std::shared_ptr<TessalyStretcher::Logger> logger, int debugLevel);

    StretcherLog(Log0 log0, Log1 log1, Log2 log2, int debugLevel);

    // Copies share the logger but each has its own level.
    StretcherLog(const StretcherLog &other);
    StretcherLog &operator=(const StretcherLog &other);

    // The level may be changed on one thread while a worker thread logs.
    int getDebugLevel() const { return m_debugLevel.load(std::memory_order_relaxed); }
    void setDebugLevel(int level) { m_debugLevel.store(level, std::memory_order_relaxed); }

    // Passes the message on when the debug level is at least `level`.
    void log(int level, const char *message) const
    {
        if (level <= getDebugLevel()) m_log0(message);
    }
    void log(int level, const char *message, double value) const
    {
        if (level <= getDebugLevel()) m_log1(message, value);
    }
    void log(int level, const char *message, double firstValue, double secondValue) const
    {
        if (level <= getDebugLevel()) m_log2(message, firstValue, secondValue);
    }

private:
    Log0 m_log0;
    Log1 m_log1;
    Log2 m_log2;
    std::atomic<int> m_debugLevel;
};

}
