/*
 * Holds the gain and balance that the device callback reads, and gives neutral watchdog answers
 * for implementations that do not measure their callbacks.
 */
#include "SystemPlaybackTarget.h"

namespace brindlewick {

SystemPlaybackTarget::SystemPlaybackTarget(ApplicationPlaybackSource *source) :
    m_source(source)
{
}

SystemPlaybackTarget::~SystemPlaybackTarget() = default;

// Stored as given, without clamping, so limits are up to the caller or the reader.
void SystemPlaybackTarget::setOutputGain(float gain)
{
    m_outputGain.store(gain, std::memory_order_relaxed);
}

float SystemPlaybackTarget::getOutputGain() const
{
    return m_outputGain.load(std::memory_order_relaxed);
}

void SystemPlaybackTarget::setOutputBalance(float balance)
{
    m_outputBalance.store(balance, std::memory_order_relaxed);
}

float SystemPlaybackTarget::getOutputBalance() const
{
    return m_outputBalance.load(std::memory_order_relaxed);
}

std::uint64_t SystemPlaybackTarget::getCallbackCount() const
{
    return 0;
}

double SystemPlaybackTarget::getSecondsSinceCallback() const
{
    return 0.0;
}

// Never stalled by default: an application polling an implementation without a watchdog is not led
// to close and reopen a working stream.
bool SystemPlaybackTarget::isPlaybackStalled() const
{
    return false;
}

std::uint64_t SystemPlaybackTarget::getUnderrunCount() const
{
    return 0;
}

double SystemPlaybackTarget::getLongestCallbackSeconds() const
{
    return 0.0;
}

int SystemPlaybackTarget::getLongestCallbackFrames() const
{
    return 0;
}

void SystemPlaybackTarget::resetLongestCallback()
{
}

}
