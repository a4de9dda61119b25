/*
 * Finds the test sound server through small text files in a state directory, and records its
 * output through a parec child process. A reader thread moves the child's pipe into a byte buffer
 * guarded by a mutex, from which framesSoFar and stop work. Call useFixtureServer before start,
 * because the child learns the server address from the environment it inherits.
 */
#include "SoundServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace soundtest {

namespace {

// A missing or empty file gives an empty string, which the callers treat as no value.
std::string readFirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}

std::string stateDir()
{
    const char *dir = std::getenv("TESSALY_SOUND_STATE");
    return dir ? std::string(dir) : std::string();
}

bool useFixtureServer(std::string &reason)
{
    const std::string dir = stateDir();
    if (dir.empty()) {
        reason = "TESSALY_SOUND_STATE is not set (run through ctest)";
        return false;
    }
    const std::string server = readFirstLine(dir + "/server");
    if (server.empty()) {
        reason = "no sound server address in " + dir;
        return false;
    }
    // The 1 replaces any address already set.
    setenv("PULSE_SERVER", server.c_str(), 1);
    return true;
}

std::string sinkName()
{
    return readFirstLine(stateDir() + "/sink");
}

pid_t serverPid()
{
    const std::string text = readFirstLine(stateDir() + "/pulse.pid");
    if (text.empty()) return -1;
    return pid_t(std::atol(text.c_str()));
}

MonitorRecorder::MonitorRecorder(int rate, int channels) :
    m_rate(rate), m_channels(channels)
{
}

MonitorRecorder::~MonitorRecorder()
{
    // stop also joins the reader; destroying a thread that is still joinable would end the
    // program.
    if (m_pid > 0) stop();
}

bool MonitorRecorder::start(std::string &error)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string device = "--device=" + sinkName() + ".monitor";
    const std::string rate = "--rate=" + std::to_string(m_rate);
    const std::string channels = "--channels=" + std::to_string(m_channels);
    // A low latency, or parec loses the end of the recording when it is
    // interrupted.
    const char *argv[] = { "parec", device.c_str(), "--raw", "--format=float32le",
                           rate.c_str(), channels.c_str(), "--latency-msec=20",
                           nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added, so the pipe is copied to stdout before its original
    // descriptor closes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    int rc = posix_spawnp(&m_pid, "parec", &actions, nullptr,
                          const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end open, the reader would not see end of file and stop
    // would hang in join.
    close(fds[1]);
    // posix_spawnp returns its error code, so the message uses rc and not errno.
    if (rc != 0) {
        close(fds[0]);
        m_pid = -1;
        error = std::string("cannot start parec: ") + std::strerror(rc);
        return false;
    }
    // The reader now owns the read end and closes it when it finishes.
    m_reader = std::thread([this, fd = fds[0]] { readLoop(fd); });
    return true;
}

void MonitorRecorder::readLoop(int fd)
{
    char chunk[16384];
    while (true) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked after the blocking read, so framesSoFar does not wait on a quiet pipe.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bytes.insert(m_bytes.end(), chunk, chunk + n);
    }
    close(fd);
}

std::size_t MonitorRecorder::framesSoFar() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Counts whole frames, as a read may end inside one: in stereo a frame is 8 bytes, so 20 bytes
    // count as 2.
    return m_bytes.size() / (sizeof(float) * std::size_t(m_channels));
}

std::vector<float> MonitorRecorder::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGINT);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
    }
    // The child's exit closes the pipe, so the reader drains what is left and returns. Joining
    // before the copy below is what makes the recording complete.
    if (m_reader.joinable()) m_reader.join();

    std::lock_guard<std::mutex> guard(m_mutex);
    // A trailing part frame is dropped. The bytes are kept, so a second call returns the same
    // samples.
    const std::size_t frames = m_bytes.size() / (sizeof(float) * std::size_t(m_channels));
    std::vector<float> samples(frames * std::size_t(m_channels));
    std::memcpy(samples.data(), m_bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}
