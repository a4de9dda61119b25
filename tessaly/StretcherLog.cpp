#include "StretcherLog.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

namespace Tessaly {

namespace {

// Set once at start-up, read at each construction; atomic so that a late
// change cannot race a stretcher being built on another thread.
std::atomic<int> g_defaultDebugLevel{0};

// One line at a time on standard error, whichever logger writes it.
std::mutex g_cerrMutex;

// The stream's default floating format at precision 10 is %.10g.
struct Number
{
    explicit Number(double v) { std::snprintf(text, sizeof(text), "%.10g", v); }
    char text[32];
};

}

int getDefaultDebugLevel()
{
    return g_defaultDebugLevel.load(std::memory_order_relaxed);
}

void TessalyStretcher::setDefaultDebugLevel(int level)
{
    g_defaultDebugLevel.store(level, std::memory_order_relaxed);
}

// Numbers are formatted apart from the stream, so its precision is never
// touched and nothing else writing to it sees a changed state.
void CerrLogger::log(const char *message)
{
    std::lock_guard<std::mutex> guard(g_cerrMutex);
    std::cerr << "Tessaly: " << message << "\n";
}

void CerrLogger::log(const char *message, double value)
{
    const Number v(value);
    std::lock_guard<std::mutex> guard(g_cerrMutex);
    std::cerr << "Tessaly: " << message << ": " << v.text << "\n";
}

void CerrLogger::log(const char *message, double firstValue, double secondValue)
{
    const Number a(firstValue), b(secondValue);
    std::lock_guard<std::mutex> guard(g_cerrMutex);
    std::cerr << "Tessaly: " << message << ": (" << a.text << ", " << b.text << ")\n";
}

StretcherLog::StretcherLog() : StretcherLog(nullptr, getDefaultDebugLevel())
{
}

StretcherLog::StretcherLog(std::shared_ptr<TessalyStretcher::Logger> logger)
    : StretcherLog(std::move(logger), getDefaultDebugLevel())
{
}

StretcherLog::StretcherLog(std::shared_ptr<TessalyStretcher::Logger> logger, int debugLevel)
    : m_debugLevel(debugLevel)
{
    if (!logger) logger = std::make_shared<CerrLogger>();
    m_log0 = [logger](const char *message) { logger->log(message); };
    m_log1 = [logger](const char *message, double value) { logger->log(message, value); };
    m_log2 = [logger](const char *message, double a, double b) { logger->log(message, a, b); };
}

StretcherLog::StretcherLog(Log0 log0, Log1 log1, Log2 log2, int debugLevel)
    : m_log0(std::move(log0)), m_log1(std::move(log1)), m_log2(std::move(log2)),
      m_debugLevel(debugLevel)
{
    // Engines never throw on logging, so an empty callable becomes a no-op
    // rather than a std::bad_function_call later.
    if (!m_log0) m_log0 = [](const char *) {};
    if (!m_log1) m_log1 = [](const char *, double) {};
    if (!m_log2) m_log2 = [](const char *, double, double) {};
}

StretcherLog::StretcherLog(const StretcherLog &other)
    : m_log0(other.m_log0), m_log1(other.m_log1), m_log2(other.m_log2),
      m_debugLevel(other.getDebugLevel())
{
}

StretcherLog &StretcherLog::operator=(const StretcherLog &other)
{
    m_log0 = other.m_log0;
    m_log1 = other.m_log1;
    m_log2 = other.m_log2;
    setDebugLevel(other.getDebugLevel());
    return *this;
}

}
