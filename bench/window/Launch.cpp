/*
 * Measures one launch of a program from the outside, as a separate process. launchOnce() builds a
 * private environment, spawns the program and polls an external window search until its window
 * shows. It then either waits a fixed idle time or samples the processor use until it settles,
 * reads the resident memory, and ends the process. The timings share one starting point taken just
 * before the spawn, and failures come back as text in LaunchRun::error rather than as exceptions.
 * The helpers rest on /proc and on the process being a direct child, since waitpid() must be able
 * to reap it.
 */
#include "WindowBench.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace windowbench {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Matches the whole field name by requiring the colon right after it. A line "VmRSS:   2000 kB"
// gives 2000 * 1024 = 2048000 bytes, atoll() skipping the blanks and stopping at the unit. A
// status file that cannot be opened, or one without the field, gives 0.
int64_t statusField(int pid, const char *field)
{
    const std::string path = pid > 0 ? "/proc/" + std::to_string(pid) + "/status"
                                     : std::string("/proc/self/status");
    std::ifstream in(path);
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return int64_t(std::atoll(line.c_str() + n + 1)) * 1024; // kB
        }
    }
    return 0;
}

// utime + stime of a process in clock ticks, -1 when it is gone.
long cpuTicks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    // The command name may hold blanks; the fields after it are plain.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping the bracket and one blank puts the stream at field 3, the state letter, which is
    // why the count below starts at 3; utime is field 14 and stime field 15.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// The pointer arrays borrow the callers' strings, which must outlive the posix_spawnp() call, and
// both need a closing null. The result is the child's pid, or -1 on failure; the caller has to
// reap the child.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &output)
{
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_APPEND lets several launches with the same home add to one log. The dup2 after it sends
    // standard error to the same file, so it has to follow the opening of standard output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool windowVisible(const std::vector<std::string> &env)
{
    // The search's exit status is the answer: 0 means a visible window matched. A search that
    // cannot be started counts as not visible, so the caller goes on polling until its own limit.
    const pid_t pid = spawn({ "xdotool", "search", "--onlyvisible", "--name", "^Tessaly Audio$" },
                            env, "/dev/null");
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Looks at least once, even with waitMs 0, then every 20 ms. A success reaps the child; ECHILD
// means there is no such child left to wait for, which counts as exited too.
bool exited(pid_t pid, int waitMs)
{
    const auto t0 = Clock::now();
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (msSince(t0) > waitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Asks the program to close as a session would, then insists.
void finish(pid_t pid)
{
    kill(pid, SIGTERM);
    if (exited(pid, 10000)) return;
    kill(pid, SIGKILL);
    exited(pid, 5000);
}

}

int64_t residentBytes(int pid) { return statusField(pid, "VmRSS"); }
int64_t peakResidentBytes(int pid) { return statusField(pid, "VmHWM"); }

LaunchRun launchOnce(const LaunchOptions &o)
{
    LaunchRun run;
    // The empty suffix comes first because the subfolders need their parent. Results are ignored,
    // so a home kept from an earlier launch is reused.
    for (const char *sub : { "", "/config", "/data", "/run" }) {
        mkdir((o.home + sub).c_str(), 0700);
    }

    // The program's own environment, with a private home and the X
    // platform of the virtual display; the sound server comes from
    // PULSE_SERVER, which the caller has set.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (const char *name : { "HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                  "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=" }) {
            if (v.compare(0, std::strlen(name), name) == 0) replaced = true;
        }
        if (!replaced) env.push_back(v);
    }
    env.push_back("HOME=" + o.home);
    env.push_back("XDG_CONFIG_HOME=" + o.home + "/config");
    env.push_back("XDG_DATA_HOME=" + o.home + "/data");
    env.push_back("XDG_RUNTIME_DIR=" + o.home + "/run");
    env.push_back("QT_QPA_PLATFORM=xcb");

    std::vector<std::string> args = { o.program };
    if (!o.file.empty()) args.push_back(o.file);

    const auto t0 = Clock::now();
    const pid_t pid = spawn(args, env, o.home + "/output.log");
    if (pid < 0) {
        run.error = "cannot start " + o.program;
        return run;
    }
    while (run.visibleMs < 0) {
        if (windowVisible(env)) {
            run.visibleMs = msSince(t0);
        } else if (exited(pid, 0)) {
            run.error = "the program exited before showing its window (see " + o.home + "/output.log)";
            return run;
        } else if (msSince(t0) > 30000) {
            run.error = "no visible window after 30 s";
            finish(pid);
            return run;
        } else {
            // Polling without a pause would take a core from the program
            // starting on a two-core machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    if (o.file.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(int(o.idleSeconds * 1000)));
        run.rssIdle = residentBytes(pid);
    } else {
        // Loaded and estimated: the program stops using the processor
        // once the poll step has seen the whole file (it is not playing).
        const long hz = sysconf(_SC_CLK_TCK);
        std::vector<long> ticks;
        while (msSince(t0) < 180000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const long t = cpuTicks(pid);
            if (t < 0) {
                run.error = "the program exited while loading";
                return run;
            }
            ticks.push_back(t);
            // Under 4 % of a core over the last second.
            if (ticks.size() >= 5 && ticks.back() - ticks[ticks.size() - 5] <= hz / 25) {
                // The quiet second that proved the idleness is not part of the load, so it is
                // taken off.
                run.loadedMs = msSince(t0) - 1000.0;
                run.rssLoaded = residentBytes(pid);
                break;
            }
        }
        if (run.loadedMs < 0) run.error = "the program never went idle with the file";
    }
    finish(pid);
    return run;
}

}
