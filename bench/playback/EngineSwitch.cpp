// The device callback while the stretcher is rebuilt: switching engine,
// centre focus, and crispness across window classes. Each switch is made
// the way the window makes it, between two callbacks on one thread; the
// callbacks right after it are timed. Needs only the application core, so
// that it also builds against older versions of it for a comparison.
//
//     bench_engine_switch [--switches 12] [--block 512]
#include "Processor.h"
#include "SilentLogger.h"

#include "AllocationCounter.h"
#include "SignalAnalysis.h"

#include "zmaudiostream/AudioWriteStreamFactory.h"
#include "zmaudiostream/AudioWriteStream.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// CPU time of the calling thread alone; work done by other threads, such as the file reader, is
// not included.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timed { double wallMs = 0, cpuMs = 0; };

// The CPU clock is read outside the wall clock, so the wall figure leaves out the cost of the CPU
// readings. f is a copy made before timing starts; the lambdas passed in capture by reference, so
// the copy still acts on the caller's state.
template <typename F>
Timed timeIt(F f)
{
    const double c0 = threadCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    f();
    const auto w1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(w1 - w0).count(),
            (threadCpuSeconds() - c0) * 1000.0};
}

// Results for one kind of switch. The vectors gain one entry per switch, while allocations and
// silent add up over all the timed callbacks.
struct Row {
    std::string what;
    std::vector<double> setterCpu, worstWall, worstCpu;
    size_t allocations = 0;
    int silent = 0;
};

// Takes a copy because sorting reorders it. With an even count it returns the upper of the two
// middle values: for 12 entries, the seventh smallest.
double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double most(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}

int main(int argc, char **argv)
{
    int switches = 12, block = 512;
    for (int i = 1; i < argc; ++i) {
        // The check on i + 1 sends an option that lacks its value to the usage message instead of
        // reading past the arguments.
        if (i + 1 < argc && !std::strcmp(argv[i], "--switches")) switches = std::atoi(argv[++i]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--block")) block = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--switches N] [--block FRAMES]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir home;
    // Set before the application object and the processor exist, so that data and settings looked
    // up through these variables land in the temporary directory, which is removed on exit.
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quorvel");
    QCoreApplication::setApplicationName("Tessaly Audio Benchmarks");

    const int rate = 44100;
    // A steady tone has no quiet passages of its own, so a silent callback later on points to a
    // gap in the output.
    const auto tone = testutil::harmonicTone(220.0, rate, size_t(rate) * 10);
    std::vector<float> stereo(tone.size() * 2);
    for (size_t i = 0; i < tone.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = tone[i];
    const std::string path = (home.path() + "/music.wav").toStdString();
    {
        // The enclosing braces destroy the writer before the processor opens the same path.
        std::unique_ptr<brindlewick::AudioWriteStream> w(
            brindlewick::AudioWriteStreamFactory::createWriteStream(path, 2, size_t(rate)));
        w->putInterleavedFrames(tone.size(), stereo.data());
    }

    Vantor::Processor p(std::make_shared<Vantor::SilentLogger>());
    p.open(QString::fromStdString(path));
    // Waits for the whole file, so that loading does not compete with the timed callbacks.
    while (p.getReadStatus() == Vantor::Processor::Reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!p.isLooping()) p.toggleLoop();
    p.setPlaying(true);

    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    float *buffers[] = {l.data(), r.data()};
    auto callback = [&] { p.getSourceSamples(buffers, 2, block); };
    const double blockMs = 1000.0 * block / rate;

    bool finer = true, together = false;
    int crisp = 0;
    // The index is advanced before use, so the settings are requested in the order 0, 5, 6 and
    // round again.
    const int crispness[] = {6, 0, 5};
    // The order must match changes below, since one index serves both; the loop also relies on
    // crispness being entry 2.
    std::vector<Row> rows = {
        {"engine (finer <-> faster)", {}, {}, {}, 0, 0},
        {"centre focus on/off", {}, {}, {}, 0, 0},
        {"crispness across window classes (faster)", {}, {}, {}, 0, 0},
    };
    const std::function<void()> changes[] = {
        [&] { finer = !finer; p.setEngineFiner(finer); },
        [&] { together = !together; p.setChannelsTogether(together); },
        [&] { crisp = (crisp + 1) % 3; p.setCrispness(crispness[crisp]); },
    };
    // Untimed callbacks carry the player past its start-up; at 512 frames these 40 cover about 464
    // ms of audio.
    for (int i = 0; i < 40; ++i) callback();
    for (int s = 0; s < switches; ++s) {
        for (size_t k = 0; k < rows.size(); ++k) {
            Row &row = rows[k];
            // The crispness row is for the faster engine, so leave the finer one first and let
            // that rebuild pass untimed. The flag has to change along with the processor, or the
            // next engine toggle would start from the wrong state.
            if (k == 2 && finer) {
                finer = false;
                p.setEngineFiner(false);
                for (int i = 0; i < 40; ++i) callback();
            }
            // The setter is timed apart from the callbacks because the window thread would bear
            // its cost.
            row.setterCpu.push_back(timeIt(changes[k]).cpuMs);
            double worstWall = 0, worstCpu = 0;
            // The switch lands in the first callback after it; the new
            // stretcher's priming in the next few.
            for (int i = 0; i < 6; ++i) {
                testutil::AllocationCounter counter;
                const Timed t = timeIt(callback);
                row.allocations += counter.count();
                worstWall = std::max(worstWall, t.wallMs);
                worstCpu = std::max(worstCpu, t.cpuMs);
                // Only the left channel is examined, as both carry the same tone. The threshold is
                // 80 dB below full scale.
                if (testutil::rms(l) < 1e-4) ++row.silent;
            }
            // Keeping one worst value per switch lets the table give both the overall worst and
            // the median of the worsts.
            row.worstWall.push_back(worstWall);
            row.worstCpu.push_back(worstCpu);
            // Lets the rebuilt stretcher settle, so that the next kind of switch is not charged
            // for this one.
            for (int i = 0; i < 30; ++i) callback();
        }
    }

    std::printf("## Callback during a stretcher rebuild (%d-frame blocks, %.2f ms)\n\n", block, blockMs);
    std::printf("%d switches of each kind; the six callbacks after each are timed. Callback\n"
                "times are the worst of those six, as milliseconds and as a fraction of the\n"
                "block's duration; the setter is the window thread's own CPU time.\n\n", switches);
    std::printf("| switch | worst callback ms (CPU) | fraction of block | median worst ms (CPU) | wall worst ms | setter CPU ms median | allocations in callbacks | silent callbacks |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row &row : rows) {
        // The fraction divides the worst CPU time by the block's duration: 2.9 ms of an 11.61 ms
        // block prints as 0.25.
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %zu | %d |\n", row.what.c_str(),
                    most(row.worstCpu), most(row.worstCpu) / blockMs, median(row.worstCpu),
                    most(row.worstWall), median(row.setterCpu), row.allocations, row.silent);
    }
    return 0;
}
