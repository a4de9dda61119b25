// The main window measured as a user meets it. Normally started by
// bench/window/run.sh, which provides the sound server, the virtual display
// and the 10-minute MP3:
//
//     bench_window [--runs N] [--launch-runs N] [--loaded-launch-runs N]
//                  [--presses N] [--program PATH] FILE.mp3
//     bench_window --write-music OUT.wav|OUT.mp3 [--minutes M]
//     bench_window --load-time FILE [--runs N]
//
// Each in-process run happens in a fresh process ("--child FILE"), so that
// its memory figures are its own. Figures go to standard output as
// Markdown, progress to standard error. Nothing here asserts a time.
#include "LoadTime.h"
#include "WindowBench.h"

#include "Programme.h"
#include "SoundServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace windowbench;

namespace windowbench {

// Writes for example "RUN dial_stall_ms=4.5 load_stall_ms=12", in key order since the map is
// sorted. Names must hold neither blanks nor '=', or fromLine() would split them in the wrong
// place. Ten significant digits keep byte counts exact up to 9999999999.
std::string toLine(const Figures &f)
{
    std::ostringstream out;
    out.precision(10);
    out << "RUN";
    for (const auto &kv : f) out << ' ' << kv.first << '=' << kv.second;
    return out.str();
}

// Only adds to f or overwrites in it, so the caller passes an empty map for a fresh run. A line
// not starting with the word RUN leaves f untouched; a later word without '=' also gives false,
// but the pairs before it have been stored by then.
bool fromLine(const std::string &line, Figures &f)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != "RUN") return false;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        f[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
    }
    return true;
}

}

namespace {

// The defaults of the normal mode, used by parent(); the other modes parse their own few
// arguments.
struct Options {
    std::string file;
    std::string program;
    int runs = 3;
    int launchRuns = 5;
    int loadedLaunchRuns = 2;
    int presses = 200;
};

[[noreturn]] void usage(const char *self)
{
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--launch-runs N] [--loaded-launch-runs N] [--presses N]\n"
                 "          [--program PATH] FILE.mp3\n"
                 "       %s --write-music OUT.wav|OUT.mp3 [--minutes M]\n"
                 "       %s --load-time FILE [--runs N]\n", self, self, self);
    // Status 2 marks a wrong call or a missing environment, while 1 stands for a measurement that
    // failed. Not returning lets the argument loops call this in their last branch without further
    // handling.
    std::exit(2);
}

void progress(const std::string &what)
{
    std::fprintf(stderr, "-- %s\n", what.c_str());
}

// Asks the kernel instead of using argv[0], which may be a bare name found through PATH. parent()
// needs the path to start itself again as a child.
std::string selfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's path");
    // readlink() writes no terminating null, so the length must come from n.
    return std::string(buf, size_t(n));
}

// Makes one shell word of any string, for the commands given to popen(). Inside single quotes only
// the quote itself is special: it is closed, escaped and opened again, so it's becomes 'it'\''s'.
std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives an empty string when the file cannot be opened or is empty; the callers only print the
// result.
std::string firstLine(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The last word of "PROGRAM --version".
std::string programVersion(const std::string &program)
{
    // Only the first line of output counts; the exit status is not looked at. An empty result,
    // from no output or from a line without a blank, makes parent() stop.
    FILE *pipe = popen((quoted(program) + " --version 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    char buf[256] = {};
    const bool got = std::fgets(buf, sizeof buf, pipe) != nullptr;
    pclose(pipe);
    std::string line = got ? buf : "";
    while (!line.empty() && std::isspace((unsigned char)line.back())) line.pop_back();
    // A line "Some Name 1.2" gives "1.2". The line end has been stripped before this, otherwise it
    // would stay attached to the version.
    const size_t blank = line.rfind(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

// A virtual display may still be starting: wait for it to answer.
bool displayAnswers()
{
    // Up to 100 tries with 100 ms between them: about 10 s, plus the time the commands take
    // themselves.
    for (int i = 0; i < 100; ++i) {
        if (std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Has to run before any thread is created, since a thread takes over the control register of the
// one that starts it; main() therefore calls it first, in a child process as well. The OR leaves
// the other control bits as they are, and on other processors the function does nothing.
void setDenormalsAreZero()
{
#if defined(__SSE__) || defined(__x86_64__)
    // As the program's main() does: the device thread inherits it.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// Writes synthetic music and measures nothing. Each option takes the following argument as its
// value, so an option in last place falls through to usage().
int writeMusic(int argc, char **argv)
{
    std::string out;
    double minutes = 10.0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-music") && i + 1 < argc) out = argv[++i];
        else if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) minutes = std::atof(argv[++i]);
        else usage(argv[0]);
    }
    // atof() gives 0 for text that is no number, so a mistyped length ends here too.
    if (out.empty() || minutes <= 0) usage(argv[0]);
    constexpr int rate = 44100;
    const std::vector<float> music = playbench::musicLike(minutes * 60.0, rate);
    // The comparison is case-sensitive and wants at least one character before the suffix; every
    // other name goes to the factory's writer.
    const bool mp3 = out.size() > 4 && out.compare(out.size() - 4, 4, ".mp3") == 0;
    if (!mp3) {
        playbench::writeThroughFactory(out, music, rate);
    } else if (!playbench::mp3EncoderName().empty()) {
        // For machines without the lame command.
        playbench::writeMedia(out, "mp3", playbench::mp3EncoderName(), music, rate);
    } else {
        throw std::runtime_error("this libavcodec has no MP3 encoder");
    }
    return 0;
}

int loadTime(int argc, char **argv)
{
    std::string file;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        // Raised to at least 1 because runLoadTime() takes medians of the runs, and its median()
        // indexes the list without testing for an empty one.
        if (!std::strcmp(argv[i], "--load-time") && i + 1 < argc) file = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else usage(argv[0]);
    }
    if (file.empty()) usage(argv[0]);
    // The loader logs; the log goes to a private folder.
    QTemporaryDir home;
    // Set before the application object exists and before anything is loaded, so that the log's
    // folder is already the private one when it is first looked up. The folder is declared before
    // the application and so is removed after it.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication::setApplicationName("Tessaly Audio load-time bench");
    QCoreApplication app(argc, argv);
    return runLoadTime(file, runs);
}

// One in-process run. Its result is a single line on standard output, either RUN with the figures
// or ERROR with the reason, which parent() picks out of the pipe; the exit status has to agree
// with it.
int child(int argc, char **argv)
{
    InProcessOptions o;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--child") && i + 1 < argc) file = argv[++i];
        else if (!std::strcmp(argv[i], "--presses") && i + 1 < argc) o.presses = std::atoi(argv[++i]);
        else usage(argv[0]);
    }
    // A platform chosen by the caller is kept; only an unset or empty variable is filled in.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Keeps the run away from the user's own settings and data. The variables must be in place
    // before QApplication is built, and the folder, declared earlier, outlives the application
    // that uses it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    // Settings files are located by these two names, which match the folder and file name that
    // parent() writes for a launched program.
    QApplication::setOrganizationName("Quorvel");
    QApplication::setApplicationName("Tessaly Audio");
    QApplication app(argc, argv);
    // Caught here rather than in main(), which would report on standard error, where the parent
    // does not read; through the pipe the reason reaches the parent's list of failures.
    try {
        std::printf("%s\n", toLine(runInProcess(file, o)).c_str());
    } catch (const std::exception &e) {
        std::printf("ERROR %s\n", e.what());
        return 1;
    }
    return 0;
}

// Median and worst of a figure over runs, with a unit conversion.
struct Row {
    std::string figure;
    std::vector<double> values;
    std::string note;
};

// Takes a copy because sorting would disturb the caller's order. An even count gives the mean of
// the middle two: 9, 1, 5, 3 sorts to 1, 3, 5, 9 and gives 4. No values give NAN, which number()
// prints as "n/a".
double median(std::vector<double> v)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The largest value is the worst one, so this suits only figures where less is better, such as
// times, memory and counts.
double worst(const std::vector<double> &v)
{
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

std::string number(double x, int decimals)
{
    if (std::isnan(x)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
}

// The count column shows how many values went into the row. It can be lower than the number of
// runs asked for, as failed runs and figures dropped by column() are not in v.
void printRow(const std::string &figure, const std::vector<double> &v, int decimals,
              const std::string &note)
{
    std::printf("| %s | %s | %s | %zu | %s |\n", figure.c_str(), number(median(v), decimals).c_str(),
                number(worst(v), decimals).c_str(), v.size(), note.c_str());
}

// Collects one figure over the runs, for median() and worst(). A run without the key, or with a
// negative value, is left out instead of counting as zero. The result therefore need not line up
// with runs by index. The test is on the raw value; the scale is applied afterwards.
std::vector<double> column(const std::vector<Figures> &runs, const std::string &key,
                           double scale = 1.0)
{
    std::vector<double> v;
    for (const Figures &f : runs) {
        const auto it = f.find(key);
        if (it != f.end() && it->second >= 0) v.push_back(it->second * scale);
    }
    return v;
}

// Judges by the worst run, not by the median. For 12, 28 and 41 with a limit of 30 it gives "goal
// <= 30 ms missed (1 of 3 runs)"; a value equal to the limit meets it. No values give no text.
std::string goal(const std::vector<double> &v, double limit)
{
    if (v.empty()) return "";
    const double w = worst(v);
    return w <= limit ? "goal <= " + number(limit, 0) + " ms met in every run"
                      : "goal <= " + number(limit, 0) + " ms missed (" +
                            std::to_string(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; })) +
                            " of " + std::to_string(v.size()) + " runs)";
}

// Runs the whole benchmark: checks the surroundings, launches the program if one was named, runs
// itself as a child for each in-process run, and prints the tables only once everything is
// measured. A failed run is noted in errors and the rest go on, whereas a broken precondition
// returns or throws before any table.
int parent(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (value && !std::strcmp(argv[i], "--runs")) o.runs = std::atoi(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--launch-runs")) o.launchRuns = std::atoi(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--loaded-launch-runs")) o.loadedLaunchRuns = std::atoi(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--presses")) o.presses = std::atoi(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--program")) o.program = argv[++i];
        else if (argv[i][0] != '-' && o.file.empty()) o.file = argv[i];
        else usage(argv[0]);
    }
    // A count of 0 is allowed for the runs and skips that part. The presses need at least one,
    // since a rate is worked out from them later.
    if (o.file.empty() || o.runs < 0 || o.launchRuns < 0 || o.loadedLaunchRuns < 0 || o.presses < 1) {
        usage(argv[0]);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "%s: no DISPLAY; run it through bench/window/run.sh\n", argv[0]);
        return 2;
    }
    // The launched program plays through the same private server.
    std::string reason;
    if (!soundtest::useFixtureServer(reason)) {
        std::fprintf(stderr, "%s: %s; run it through bench/window/run.sh\n", argv[0], reason.c_str());
        return 2;
    }
    const std::string self = selfPath();
    if (!displayAnswers()) {
        std::fprintf(stderr, "%s: the display %s does not answer\n", argv[0], qgetenv("DISPLAY").constData());
        return 2;
    }
    // Read before any launch and again after the last run, so that the report shows how busy the
    // machine was around the measurements.
    const std::string loadBefore = firstLine("/proc/loadavg");

    std::vector<double> visible, rssIdle, loadedMs, rssLoaded;
    std::vector<std::string> errors;
    if (!o.program.empty()) {
        // Shared by all launches, so the settings written below hold for each of them and their
        // output gathers in one log.
        QTemporaryDir home;
        // A returning user's launch: a first run would open the modal
        // welcome dialog, which also holds back the file argument.
        const std::string version = programVersion(o.program);
        if (version.empty()) throw std::runtime_error("cannot read the version of " + o.program);
        {
            // The path has to agree with the XDG_CONFIG_HOME that launchOnce() builds from the
            // same home. The block around it matters: the destructor of QSettings writes the file
            // out, which must happen before the first launch.
            QSettings settings(home.path() + "/config/Quorvel/Tessaly Audio.conf", QSettings::IniFormat);
            settings.setValue("Version/Last Run Version", QString::fromStdString(version));
        }
        for (int i = 0; i < o.launchRuns + o.loadedLaunchRuns; ++i) {
            LaunchOptions l;
            l.program = o.program;
            l.home = home.path().toStdString();
            // The launches without a file come first. With the defaults of 5 and 2, indices 0 to 4
            // run without it and 5 and 6 with it, reported as launches 6 and 7.
            if (i >= o.launchRuns) l.file = o.file;
            progress("launch " + std::to_string(i + 1) + (l.file.empty() ? "" : ", with the file"));
            const LaunchRun r = launchOnce(l);
            if (!r.error.empty()) {
                home.setAutoRemove(false); // for its output.log
                errors.push_back("launch " + std::to_string(i + 1) + ": " + r.error);
                // A failed launch adds no values, so the defaults of LaunchRun, -1 and 0, do not
                // get into the medians.
                continue;
            }
            if (l.file.empty()) {
                visible.push_back(r.visibleMs);
                rssIdle.push_back(double(r.rssIdle) / 1048576.0);
            } else {
                // The time to a visible window of these launches goes to standard error only; the
                // table's row for it covers the launches without a file.
                loadedMs.push_back(r.loadedMs);
                rssLoaded.push_back(double(r.rssLoaded) / 1048576.0);
            }
            std::fprintf(stderr, "   visible after %.0f ms\n", r.visibleMs);
        }
    }

    std::vector<Figures> runs;
    // popen() hands this to a shell, hence the quoting of both paths. Only the file and the number
    // of presses are passed on; other settings of the child keep their defaults.
    const std::string command = quoted(self) + " --child " + quoted(o.file) +
        " --presses " + std::to_string(o.presses);
    for (int i = 0; i < o.runs; ++i) {
        progress("in-process run " + std::to_string(i + 1) + " of " + std::to_string(o.runs));
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot start " + self);
        std::string out;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        // Called after the pipe has been read to its end, so the child cannot block on a full pipe
        // while it is waited for. The value is a wait status, not an exit code: exit(1) appears as
        // 256 on Linux.
        const int status = pclose(pipe);
        Figures f;
        std::istringstream lines(out);
        std::string line, error;
        bool got = false;
        while (std::getline(lines, line)) {
            // Other lines on standard output are skipped, so libraries may print there without
            // spoiling the run.
            if (fromLine(line, f)) got = true;
            if (line.compare(0, 6, "ERROR ") == 0) error = line.substr(6);
        }
        // Both are needed: a child may print its figures and still fail on the way out, or end
        // normally without having printed any. The message from an ERROR line is preferred to the
        // bare status.
        if (status != 0 || !got) {
            errors.push_back("in-process run " + std::to_string(i + 1) + ": " +
                             (error.empty() ? "failed (status " + std::to_string(status) + ")" : error));
            continue;
        }
        std::fprintf(stderr, "   first audible %.0f ms, load %.0f ms, load stall %.1f ms (at %.0f ms), "
                             "tempo %.1f ms, dial stall %.1f ms, callbacks %.1f / %.1f / %.1f ms\n",
                     f["first_audible_ms"], f["load_complete_ms"], f["load_stall_ms"], f["load_stall_at_ms"],
                     f["tempo_stall_ms"], f["dial_stall_ms"], f["load_callback_ms"],
                     f["steady_callback_ms"], f["dial_callback_ms"]);
        runs.push_back(f);
    }
    const std::string loadAfter = firstLine("/proc/loadavg");

    const double mib = 1.0 / 1048576.0;
    // Cuts before the third blank: "0.52 0.58 0.59 1/467 1234" gives "0.52 0.58 0.59". An empty
    // line stays empty, because npos + 1 wraps round to 0 and the searches simply start over.
    auto loadavg = [](const std::string &s) { return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1)); };
    std::printf("## Main window\n\n");
    std::printf("Machine: %ld cores online, load average %s before and %s after (1, 5, 15 min);\n"
                "other work may share the cores, so worst cases include its interference.\n\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadavg(loadBefore).c_str(), loadavg(loadAfter).c_str());

    std::printf("| figure | median | worst | runs | note |\n|---|---:|---:|---:|---|\n");
    if (!o.program.empty()) {
        printRow("launch to visible window, ms", visible, 0,
                 "spawn of tessaly-audio to `xdotool search --onlyvisible` finding it (polled every ~5 ms)");
        printRow("launched program, resident MiB, idle", rssIdle, 1, "VmRSS 1.5 s after the window showed");
        printRow("launched program, resident MiB, file loaded", rssLoaded, 1,
                 "the MP3 as argument; VmRSS once the process went idle");
        printRow("launched program, spawn to loaded and idle, ms", loadedMs, 0,
                 "from outside: first second under 4 % CPU, less that second");
    }
    // Needs at least one successful run, since the first one supplies the values that are printed
    // once rather than as a median. at() throws for a figure the child did not send, which ends
    // the report through the handler in main().
    if (!runs.empty()) {
        const Figures &a = runs.front();
        const double deviceRate = a.at("device_rate");
        // Gives the time a callback may take before it is late, to set beside the longest one
        // measured. A median of 1024 frames at 48000 Hz is 1000 * 1024 / 48000 = 21.3 ms; an
        // unknown rate of 0 gives "n/a" instead of a division by zero.
        auto blockOf = [&](const std::string &phase) {
            const double n = median(column(runs, phase + "_callback_frames"));
            return "its block " + number(n, 0) + " frames = " +
                number(deviceRate > 0 ? 1000.0 * n / deviceRate : NAN, 1) + " ms";
        };
        printRow("window construction (Processor + Interface), ms", column(runs, "construct_ms"), 0,
                 "includes opening the playback device");
        printRow("Interface::open() call, ms", column(runs, "open_call_ms"), 1,
                 "blocks the event loop; Processor::open() alone " +
                     number(median(column(runs, "processor_open_ms")), 1) + " ms, of which the MP3 reader's construction " +
                     number(median(column(runs, "reader_open_ms")), 1) + " ms (medians, measured apart)");
        printRow("Interface::play() call, ms", column(runs, "play_call_ms"), 1, "starts the device stream");
        printRow("open() to first audible output, ms", column(runs, "first_audible_ms"), 0,
                 "first sample above -60 dBFS on the null sink's monitor, timed by its arrival from parec (up to ~20 ms late)");
        printRow("open() to load complete, ms", column(runs, "load_complete_ms"), 0,
                 "10-minute MP3, playing meanwhile");
        printRow("event-loop stall, idle window, ms", column(runs, "idle_stall_ms"), 1,
                 "largest gap between 1 ms probe ticks, less 1 ms");
        // Kept in a variable because the row and its goal text must be drawn from the same values.
        const std::vector<double> loadStall = column(runs, "load_stall_ms");
        printRow("event-loop stall while loading (tempo estimation apart), ms", loadStall, 1,
                 "from the return of play() until the poll step has shown the whole file; " + goal(loadStall, 30));
        printRow("event-loop stall of the tempo estimation, ms", column(runs, "tempo_stall_ms"), 1,
                 "the poll step once 40 s are read (" + number(median(column(runs, "tempo_at_ms")), 0) +
                     " ms after open()); runs on the window's thread");
        printRow("event-loop stall while playing, untouched, ms", column(runs, "steady_stall_ms"), 1, "2 s");
        const std::vector<double> dialStall = column(runs, "dial_stall_ms");
        printRow("event-loop stall while playing with dials moving, ms", dialStall, 1, goal(dialStall, 30));
        std::vector<double> rate;
        // Worked out run by run and then reduced to a median: 200 presses in 4000 ms are 50 per
        // second. Dividing the medians instead could mix different runs.
        for (const Figures &f : runs) rate.push_back(1000.0 * f.at("presses") / f.at("presses_ms"));
        printRow(std::to_string(o.presses) + " presses delivered in, ms", column(runs, "presses_ms"), 0,
                 std::string(a.at("keys") > 0 ? "QTest::keyClick of Right, Up, Left, Down (10 each in turn)"
                                              : "slot calls (keys did not reach the window)") +
                     ", each from a zero timer; median " + number(median(rate), 0) + " presses/s");
        // The phase is the prefix of the figure's name, here "load_lock_ms", "steady_lock_ms" and
        // "dial_lock_ms". Renaming a phase means changing the child's names as well, or column()
        // finds nothing and the row reads "n/a".
        for (const char *phase : { "load", "steady", "dial" }) {
            const std::string p = phase;
            const std::string when = p == "load" ? "while loading" : p == "steady" ? "playing, untouched"
                                                                                   : "dials moving";
            printRow("window thread's wait for the Processor lock, " + when + ", ms",
                     column(runs, p + "_lock_ms"), 1, "longest Processor::getStatus() from the probe, every 10 ms");
        }
        for (const char *phase : { "load", "steady", "dial" }) {
            const std::string p = phase;
            const std::string when = p == "load" ? "while loading" : p == "steady" ? "playing, untouched"
                                                                                   : "dials moving";
            // The device's rate and latency are the same kind of detail for each phase, so only
            // the first row carries them, taken from the first successful run.
            printRow("longest device callback, " + when + ", ms", column(runs, p + "_callback_ms"), 2,
                     blockOf(p) + (p == "load" ? " at " + number(deviceRate, 0) + " Hz (stream latency " +
                                                     number(a.at("device_latency_frames"), 0) + " frames)"
                                               : ""));
        }
        for (const char *phase : { "load", "steady", "dial" }) {
            const std::string p = phase;
            const std::string when = p == "load" ? "while loading" : p == "steady" ? "playing, untouched"
                                                                                   : "dials moving";
            printRow("underruns, " + when, column(runs, p + "_underruns"), 0,
                     p == "load" ? "device underflows plus callbacks longer than their block" : "");
        }
        for (const char *phase : { "load", "steady", "dial" }) {
            const std::string p = phase;
            const std::string when = p == "load" ? "while loading" : p == "steady" ? "playing, untouched"
                                                                                   : "dials moving";
            // In these names the phase comes after the word, unlike in the rows above. The note
            // takes the longest silence over all runs, while the row itself counts them.
            printRow("silences >= 5 ms heard, " + when, column(runs, "silences_" + p), 0,
                     "longest " + number(worst(column(runs, "longest_silence_" + p + "_ms")), 1) +
                         " ms; the music itself never pauses");
        }
        // The child reports bytes; the scale turns them into MiB, so 104857600 is shown as 100.0.
        printRow("in-process resident MiB, idle window", column(runs, "rss_idle", mib), 1,
                 "VmRSS; before the window was built " + number(median(column(runs, "rss_start", mib)), 1) + " MiB");
        printRow("in-process resident MiB, file loaded", column(runs, "rss_loaded", mib), 1, "playing");
        printRow("in-process peak resident MiB", column(runs, "rss_peak", mib), 1, "VmHWM at the end");
        // The ranges come from the first successful run alone, not from a median.
        std::printf("\nThe presses moved the time ratio over %s...%s and the pitch over %s...%s semitones.\n",
                    number(a.at("ratio_min"), 3).c_str(), number(a.at("ratio_max"), 3).c_str(),
                    number(a.at("semis_min"), 0).c_str(), number(a.at("semis_max"), 0).c_str());
    }
    if (!errors.empty()) {
        std::printf("\nFailures:\n\n");
        for (const std::string &e : errors) std::printf("- %s\n", e.c_str());
    }
    // One failed run is enough for status 1, although the table above has been printed from those
    // that succeeded.
    return errors.empty() ? 0 : 1;
}

}

int main(int argc, char **argv)
{
    setDenormalsAreZero();
    try {
        // The mode option may stand anywhere, and the first one found decides. The chosen function
        // then parses the whole command line again and refuses options that belong to another
        // mode, so --load-time together with --presses ends in usage().
        for (int i = 1; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--write-music")) return writeMusic(argc, argv);
            if (!std::strcmp(argv[i], "--child")) return child(argc, argv);
            if (!std::strcmp(argv[i], "--load-time")) return loadTime(argc, argv);
        }
        return parent(argc, argv);
    } catch (const std::exception &e) {
        // Takes the exceptions of every mode except those that child() turns into an ERROR line
        // itself.
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
