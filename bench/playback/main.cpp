// The application's playback path, measured as the program uses it:
// loading a long recording into memory, the cost of each device callback
// while the dials turn, and how soon a change of pitch is heard, made on
// the Processor or through the main window's pitch dial. The device
// callback is called directly, so no sound device is needed.
//
//     bench_playback [--minutes 10] [--runs 3] [--blocks 10000] [--trials 6]
//                    [--latency-only]
//
// Progress goes to standard error, the figures to standard output.
#include "Measurements.h"
#include "Programme.h"

#include "Interface.h"
#include "MessageBoxes.h"
#include "Processor.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

using namespace playbench;

namespace {

struct Options {
    double minutes = 10.0;
    int runs = 3;
    int blocks = 10000;
    int trials = 6;
    bool latencyOnly = false;
};

// Walks the arguments once, taking the following one as the value where an option needs it.
// Unknown options end the program with status 2.
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but comes last matches none of the value branches and so
        // ends in the usage message.
        const bool hasValue = i + 1 < argc;
        if (hasValue && !std::strcmp(argv[i], "--minutes")) o.minutes = std::atof(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--runs")) o.runs = std::atoi(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--blocks")) o.blocks = std::atoi(argv[++i]);
        else if (hasValue && !std::strcmp(argv[i], "--trials")) o.trials = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--latency-only")) o.latencyOnly = true;
        else {
            std::fprintf(stderr, "usage: %s [--minutes M] [--runs N] [--blocks N] [--trials N] [--latency-only]\n", argv[0]);
            std::exit(2);
        }
    }
    // atoi and atof return 0 for text that is not a number, so \"--runs abc\" is turned away here
    // as well.
    if (o.minutes <= 0 || o.runs < 1 || o.blocks < 1 || o.trials < 1) {
        std::fprintf(stderr, "%s: every value must be positive\n", argv[0]);
        std::exit(2);
    }
    return o;
}

// The heading in printLoads spells out 44.1 kHz as text, so it has to change together with this
// value.
constexpr int rate = 44100;
// At 44100 Hz a block lasts 11.6 ms, the unit in which callback cost and latency are judged.
constexpr int deviceBlock = 512;

void progress(const std::string &what)
{
    std::fprintf(stderr, "-- %s\n", what.c_str());
}

// Polls every 5 ms until the status leaves Reading. Any final status other than ReadComplete
// becomes an exception, so a measurement does not start on a partly loaded document.
void waitLoaded(Vantor::Processor &p)
{
    while (p.getReadStatus() == Vantor::Processor::Reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (p.getReadStatus() != Vantor::Processor::ReadComplete) {
        throw std::runtime_error("loading " + p.getFileName().toStdString() + " failed");
    }
}

double mib(int64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

// Writes two Markdown tables from the same figures: speed first, then memory. Where the list is
// empty, the run count falls back to 0 and the block size to 256, because front() on an empty
// vector is undefined.
void printLoads(const std::vector<LoadFigures> &loads, double minutes)
{
    std::printf("\n## Loading a %g-minute stereo 44.1 kHz recording into the document\n\n", minutes);
    std::printf("Time from Processor::open() until the read status is complete; the file was\n"
                "just written, so it comes from the page cache: this is decoding, not disk.\n\n");
    std::printf("| format | encoder | file MiB | audio s | rate | open() ms | first block ms | load s | x real time |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const LoadFigures &f : loads) {
        // A failed load keeps a row with its error here, but is left out of the memory table,
        // where it would have no figures to show.
        if (!f.error.empty()) {
            std::printf("| %s | %s | failed: %s |\n", f.format.c_str(), f.encoder.c_str(), f.error.c_str());
            continue;
        }
        // The last column divides audio time by load time: 600 seconds of audio loaded in 3
        // seconds shows as 200.
        std::printf("| %s | %s | %.1f | %.1f | %d | %.1f | %.1f | %.2f (best %.2f) | %.0f |\n",
                    f.format.c_str(), f.encoder.c_str(), mib(f.fileBytes), f.audioSeconds,
                    f.sampleRate, 1000.0 * f.openSeconds, 1000.0 * f.firstBlockSeconds,
                    f.loadSeconds, f.fastestLoadSeconds, f.audioSeconds / f.loadSeconds);
    }
    std::printf("\nMedians of %d runs each.\n", loads.empty() ? 0 : loads.front().runs);

    std::printf("\n### Document memory\n\n");
    std::printf("| format | blocks | frames | last block frames | blocks x %d x C x 4 | 4 x C x frames | difference | RSS growth | of which open() | RSS / blocks |\n",
                loads.empty() ? 256 : loads.front().blockSize);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const LoadFigures &f : loads) {
        if (!f.error.empty()) continue;
        // The casts to long long match %lld whatever type int64_t is on the platform. The last
        // column sets memory growth against the size of the blocks, so 1.000 means the process
        // grew by exactly that much.
        std::printf("| %s | %d | %lld | %d | %lld B (%.2f MiB) | %lld B (%.2f MiB) | %lld B | %.2f MiB | %.2f MiB | %.3f |\n",
                    f.format.c_str(), f.blocks, (long long)f.frames, f.lastBlockFrames,
                    (long long)f.blockBytes, mib(f.blockBytes), (long long)f.frameBytes,
                    mib(f.frameBytes), (long long)(f.blockBytes - f.frameBytes), mib(f.rssGrowth),
                    mib(f.rssGrowthAtOpen),
                    double(f.rssGrowth) / double(f.blockBytes));
    }
    std::printf("\nThe difference is the zero padding of the last block; it is at most one block\n"
                "(%d x C x 4 bytes). RSS growth is measured in a fresh process for each run, from\n"
                "before open() to read complete (median); open() itself builds the stretcher\n"
                "and the decoder.\n",
                loads.empty() ? 256 : loads.front().blockSize);
}

// changeEvery only feeds the explanatory text, so it must be the value that was given to
// measureCallbacks. An empty list prints nothing, which lets main call this even when the callback
// section was skipped.
void printCallbacks(const std::vector<CallbackFigures> &figures, int changeEvery)
{
    if (figures.empty()) return;
    // Block size and duration in the heading come from the first entry and stand for the whole
    // table, so the entries must share one device block.
    const CallbackFigures &a = figures.front();
    std::printf("\n## Callback cost per %d-frame device block (%.2f ms)\n\n",
                a.deviceBlock, 1000.0 * a.blockSeconds);
    std::printf("getSourceSamples(buffers, 2, %d) called in a loop on the music recording while\n"
                "playing; every %d blocks the time ratio jumps to a value in 0.5..2 and the pitch\n"
                "to one in +-7 semitones. Figures are the call's time as a fraction of the\n"
                "block's duration (1.0 = the whole block).\n\n", a.deviceBlock, changeEvery);
    std::printf("| engine | blocks | mean | median | p99 | p99.9 | worst | CPU mean | CPU p99 | CPU worst | over 1.0 |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const CallbackFigures &f : figures) {
        std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %d |\n",
                    f.engine.c_str(), f.blocks, f.wall.mean, f.wall.median, f.wall.p99,
                    f.wall.p999, f.wall.max, f.cpu.mean, f.cpu.p99, f.cpu.max, f.overruns);
    }
    std::printf("\n| engine | first call ms | worst within 3 blocks of a change | worst elsewhere | changes | allocations in timed calls | output RMS | silent blocks | source played s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const CallbackFigures &f : figures) {
        std::printf("| %s | %.2f | %.3f | %.3f | %d | %zu | %.3f | %d | %.1f |\n",
                    f.engine.c_str(), f.firstCallMs, f.worstAtChange, f.worstElsewhere,
                    f.changes, f.allocations, f.outputRms, f.silentBlocks, f.consumedSeconds);
        if (!f.error.empty()) std::printf("\n%s: %s\n", f.engine.c_str(), f.error.c_str());
    }
    std::printf("\nWall time is what the device sees; CPU time is the calling thread's own and\n"
                "leaves out time lost to other processes on a shared machine.\n");
}

// Formats one value per item as \"median (min...max)\". A negative value marks something that was
// not found: it is left out of the statistics and counted in a suffix. Values 12, -1 and 15 with
// \"%.1f\" give \"12.0 (12.0...15.0) [1 not found]\", the nearest-rank median of two values being
// the lower one.
template <typename T, typename F>
std::string range(const std::vector<T> &items, F value, const char *format)
{
    std::vector<double> v;
    for (const T &x : items) {
        const double d = value(x);
        if (d >= 0) v.push_back(d);
    }
    if (v.empty()) return "n/a";
    // summarise sorts its own copy, so v keeps its order and the minimum is searched for
    // separately below.
    const Summary s = summarise(v);
    double lo = v.front();
    for (double d : v) lo = std::min(lo, d);
    char buf[128];
    // The caller's format is pasted in three times, so it must hold exactly one conversion for a
    // double: \"%.0f\" becomes \"%.0f (%.0f...%.0f)\".
    const std::string f = std::string(format) + " (" + format + "..." + format + ")";
    std::snprintf(buf, sizeof buf, f.c_str(), s.median, lo, s.max);
    std::string out = buf;
    if (v.size() < items.size()) out += " [" + std::to_string(items.size() - v.size()) + " not found]";
    return out;
}

// Prints one row for each engine and way of making the change. The frequencies, block length and
// trial count in the text are taken from the first entry, so every entry has to come from the same
// settings.
void printLatency(const std::vector<LatencyFigures> &figures)
{
    if (figures.empty()) return;
    const LatencyFigures &a = figures.front();
    std::printf("\n## Latency of a pitch change at a %d-frame device block (%.2f ms)\n\n",
                a.deviceBlock, a.blockMs);
    std::printf("A steady %.0f Hz tone plays at ratio 1; the pitch then moves to %.1f Hz between\n"
                "two callbacks, by Processor::setPitchScale() or by the main window's pitch-dial\n"
                "slot Interface::pitchSemisChange(7). Block 0 is the first callback after the change. A block\n"
                "has moved when its spectral peak lies nearer the new pitch than the old. Onset\n"
                "and settled times come from the tone's zero-crossing periods, counted from the\n"
                "start of block 0: onset is the first period more than 2%% off the old pitch,\n"
                "settled the start of the first 10 periods in a row within 2%% of the new one;\n"
                "stray periods are later ones more than 2%% off it again. The device's own\n"
                "buffering comes on top. Median (min...max) over %zu trials, each changing one\n"
                "block later in the stretcher's hop cycle. Bound: one device block plus the\n"
                "stretcher's getStartDelay() at the old pitch; a change made just after a\n"
                "callback began waits up to one block for the next, which the onset, counted\n"
                "from block 0, leaves out; \"within\" compares the worst onset, and the worst\n"
                "settled time, plus one block with the bound.\n\n",
                a.fromHz, a.toHz, a.trials.size());
    std::printf("| change made by | engine | first moved block | its start, ms | onset ms | settled ms | bound ms | within: onset, settled | stray periods after | pitch before, cents | pitch after, cents |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|\n");
    for (const LatencyFigures &f : figures) {
        const double blockMs = f.blockMs;
        // Summed over the trials, so the column reads as stray periods out of those checked once
        // each trial had settled.
        int periods = 0, stray = 0;
        for (const LatencyTrial &t : f.trials) {
            periods += t.periodsAfter;
            stray += t.strayPeriods;
        }
        // A trial where the change was never seen counts as outside.
        auto within = [&](double LatencyTrial::*ms) {
            // The pointer to member lets one test serve both onset and settled time. A negative
            // time turns worst into 1e9, and std::max keeps it there through later good trials, so
            // one miss is enough for \"no\". Without trials worst stays at -1 and the answer is
            // \"n/a\".
            double worst = -1;
            for (const LatencyTrial &t : f.trials) worst = t.*ms < 0 ? 1e9 : std::max(worst, t.*ms);
            // With a worst onset of 20 ms, a block of 11.6 ms and a bound of 35 ms, 31.6 is
            // compared with 35 and gives \"yes\".
            return worst < 0 ? "n/a" : worst + blockMs <= f.boundMs ? "yes" : "no";
        };
        char bound[64];
        std::snprintf(bound, sizeof bound, "%.1f (%.1f + %.1f)", f.boundMs, blockMs, f.startDelayMs);
        const std::string inBound = std::string(within(&LatencyTrial::onsetMs)) + ", " +
            within(&LatencyTrial::settledMs);
        // The strings returned by range are temporaries that live until the end of this full
        // expression, so their c_str() pointers stay valid throughout the printf call.
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %d of %d | %+.1f | %+.1f |\n", f.how.c_str(), f.engine.c_str(),
                    range(f.trials, [](const LatencyTrial &t) { return double(t.firstMovedBlock); }, "%.0f").c_str(),
                    range(f.trials, [&](const LatencyTrial &t) {
                        // Turns the block index into the time at which that block starts: block 2
                        // at 11.6 ms begins at 23.2 ms. The -1 is passed on so that range still
                        // counts the trial as not found.
                        return t.firstMovedBlock < 0 ? -1.0 : t.firstMovedBlock * blockMs; }, "%.1f").c_str(),
                    range(f.trials, [](const LatencyTrial &t) { return t.onsetMs; }, "%.1f").c_str(),
                    range(f.trials, [](const LatencyTrial &t) { return t.settledMs; }, "%.1f").c_str(),
                    bound, inBound.c_str(), stray, periods, f.beforeCents, f.afterCents);
        if (!f.error.empty()) std::printf("\n%s: %s\n", f.engine.c_str(), f.error.c_str());
    }
}

// Finds the running executable through Linux's /proc, however it was started; main hands the path
// to measureLoad.
std::string selfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's path");
    // readlink does not add a terminating zero, so the string is built from the returned length.
    return std::string(buf, size_t(n));
}

}

// Runs the sections in turn, loading, callback cost and latency, and prints each one's tables
// before the next begins. With --load-child and a path it performs a single load instead and
// prints the result as one line.
int main(int argc, char **argv)
{
    // Checked ahead of parse, which does not know --load-child and would exit with the usage text.
    const bool child = argc == 3 && !std::strcmp(argv[1], "--load-child");
    const Options options = child ? Options() : parse(argc, argv);

    // Settings and the debug log go to a scratch home, not the user's.
    QTemporaryDir home;
    // Set before the application object exists, so that paths Qt looks up later already point into
    // the scratch home. The directory is declared before app and is therefore removed after it is
    // destroyed.
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // The latency section drives the main window's slots; the window is
    // never shown, so any platform will do.
    if (!child && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a QApplication, which the window in the latency section relies on. The child
    // makes do with the core application and so starts without a display platform.
    std::unique_ptr<QCoreApplication> app = child ? std::make_unique<QCoreApplication>(argc, argv)
                                                  : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Quorvel");
    QCoreApplication::setApplicationName("Tessaly Audio Benchmarks");

    // The child leaves before any material is generated, so its memory readings are not mixed with
    // the signals the parent builds.
    if (child) {
        std::printf("%s\n", toLine(loadOnce(QString::fromLocal8Bit(argv[2]))).c_str());
        return 0;
    }
    const std::string self = selfPath();

    // Holds the generated recordings and deletes them when it goes out of scope. It is declared
    // before the Processors below and so outlives them.
    QTemporaryDir files;
    auto file = [&](const char *name) { return files.path() + "/" + name; };

    std::vector<LoadFigures> loads;
    if (!options.latencyOnly) {
        // The first string is more than a label: the loading loop appends it to \"music.\" to find
        // the file, so it must equal the extension written here.
        std::vector<std::pair<std::string, std::string>> formats; // format, encoder
        {
            char what[64];
            std::snprintf(what, sizeof what, "generating %g minutes of music", options.minutes);
            progress(what);
            // Ten minutes take 26460000 frames of 8 bytes, about 202 MiB. The enclosing block
            // frees them before the first load is measured.
            const std::vector<float> music = musicLike(options.minutes * 60.0, rate);
            progress("writing WAV");
            writeThroughFactory(file("music.wav").toStdString(), music, rate);
            formats.push_back({"wav", "write factory, 24-bit"});
            progress("writing Opus");
            writeThroughFactory(file("music.opus").toStdString(), music, rate);
            formats.push_back({"opus", "write factory"});
            const std::string mp3 = mp3EncoderName();
            // An empty name means this libavcodec has no MP3 encoder. AAC takes its place, so
            // there are three formats to load either way.
            if (!mp3.empty()) {
                progress("writing MP3 with " + mp3);
                writeMedia(file("music.mp3").toStdString(), "mp3", mp3, music, rate);
                formats.push_back({"mp3", mp3 + ", 192 kbit/s"});
            } else {
                progress("no MP3 encoder in this libavcodec; writing AAC in .m4a instead");
                writeMedia(file("music.m4a").toStdString(), "ipod", "aac", music, rate);
                formats.push_back({"m4a", "aac (no MP3 encoder in this build)"});
            }
        }
        for (const auto &f : formats) {
            progress("loading " + f.first);
            loads.push_back(measureLoad(f.first, f.second, file(("music." + f.first).c_str()),
                                        options.runs, self));
        }
    }
    if (!options.latencyOnly) printLoads(loads, options.minutes);
    // Standard output is usually fully buffered when sent to a file or pipe; flushing makes the
    // finished tables appear before the next long section.
    std::fflush(stdout);

    // Shared by the measurement and the printed description so that the two agree.
    constexpr int changeEvery = 100;
    std::vector<CallbackFigures> callbacks;
    if (!options.latencyOnly) {
        // One loaded document serves both engines, so loading stays outside the timed part. This
        // Processor is gone before the latency section creates its own.
        Vantor::Processor p(std::make_shared<SilentLogger>());
        p.open(file("music.wav"));
        waitLoaded(p);
        for (bool finer : {true, false}) {
            progress(std::string("callback cost, ") + (finer ? "finer" : "faster"));
            callbacks.push_back(measureCallbacks(p, finer, options.blocks, deviceBlock, changeEvery, 1234u));
        }
    }
    printCallbacks(callbacks, changeEvery);
    std::fflush(stdout);

    std::vector<LatencyFigures> latencies;
    {
        // measureLatency rewinds for every trial, and trial t plays 140 + t blocks: about 1.6
        // seconds for the first. Twenty seconds of tone therefore leave ample room for the default
        // six trials.
        writeThroughFactory(file("tone.wav").toStdString(), steadyTone(440.0, 20.0, rate, 0.5), rate);
        Vantor::Processor p(std::make_shared<SilentLogger>());
        // The window takes the default device on construction; the
        // benchmark is the only caller of the callback, so it is let go
        // again, and a failure to open one is only noted.
        Vantor::setMessageObserver([](const QString &title, const QString &) {
            progress("window reported: " + title.toStdString());
        });
        // The window is constructed with p, which is declared first and therefore destroyed after
        // it.
        Vantor::Interface window(p);
        p.releasePlaybackTarget();
        p.open(file("tone.wav"));
        waitLoaded(p);
        // Converts semitones to a frequency ratio: 7 gives about 1.498, moving the 440 Hz tone to
        // 659.3 Hz.
        const PitchSetter direct = [&](double s) { p.setPitchScale(std::pow(2.0, s / 12.0)); };
        // The slot is given whole semitones, so a fraction would be rounded away here. Both
        // setters capture by reference and must not be called once p or window is gone.
        const PitchSetter dial = [&](double s) { window.pitchSemisChange(int(std::lround(s))); };
        // Both ways of changing pitch are measured on the same Processor and recording. That works
        // because measureLatency sets engine, ratio, pitch and position again at the start of each
        // trial.
        for (bool finer : {true, false}) {
            progress(std::string("pitch-change latency, ") + (finer ? "finer" : "faster"));
            latencies.push_back(measureLatency(p, finer, 440.0, 7.0, deviceBlock, options.trials,
                                               direct, "Processor::setPitchScale"));
            progress(std::string("pitch-change latency through the window, ") + (finer ? "finer" : "faster"));
            latencies.push_back(measureLatency(p, finer, 440.0, 7.0, deviceBlock, options.trials,
                                               dial, "Interface::pitchSemisChange"));
        }
        // Removes the observer while the window still exists; messages from its destruction no
        // longer go to the progress output.
        Vantor::setMessageObserver(nullptr);
    }
    printLatency(latencies);
    return 0;
}
