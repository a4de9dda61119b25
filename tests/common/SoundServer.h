// Access from a test process to the private sound server that the CTest
// fixture started (tests/sound/start-sound-server.sh), and a recorder of
// its null sink's monitor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace soundtest {

// Sanitizer builds run several times slower, so whether a device is kept
// fed in real time is only asserted in the normal build.
constexpr bool realTimeIsReliable()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// The fixture's state directory, from TESSALY_SOUND_STATE; empty when the
// test was run outside CTest.
std::string stateDir();

// Reads the server address and points this process (and its children) at
// it through PULSE_SERVER. Call before PortAudio is first initialised.
// Returns false, with the reason, when there is no server to use.
bool useFixtureServer(std::string &reason);

std::string sinkName();

// The server's process id, or -1.
pid_t serverPid();

// Records the null sink's monitor as interleaved 32-bit floats through
// parec, until stop().
class MonitorRecorder
{
public:
    MonitorRecorder(int rate, int channels);
    ~MonitorRecorder();

    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    bool start(std::string &error);
    // Interrupts parec, waits for it and returns everything recorded.
    std::vector<float> stop();

    std::size_t framesSoFar() const;

private:
    void readLoop(int fd);

    int m_rate;
    int m_channels;
    pid_t m_pid = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<char> m_bytes;
};

}
