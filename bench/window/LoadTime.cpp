// What the recording's outline costs: a file loaded by the window's loader
// with the outline gathered and without, in CPU time, and what drawing it
// then costs the GUI thread per repaint.
#include "LoadTime.h"

#include "AudioDocument.h"
#include "FileReadThread.h"
#include "PeakSummary.h"

#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>

namespace windowbench {

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Load {
    double cpu = 0, wall = 0, seconds = 0;
};

Load loadOnce(const std::string &path, bool overview, Vantor::AudioDocument &doc)
{
    std::unique_ptr<brindlewick::AudioReadStream> stream(
        brindlewick::AudioReadStreamFactory::createReadStream(path));
    if (!stream || stream->getChannelCount() == 0) throw std::runtime_error("cannot read " + path);
    doc.clear();
    doc.setPeakSummaryEnabled(overview);
    doc.setFormat(int(stream->getSampleRate()), int(stream->getChannelCount()));
    Vantor::FileReadThread reader(doc, stream.get(), [&doc] { doc.clear(); });
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    reader.start();
    reader.wait(); // this thread sleeps meanwhile: the CPU time is the reader's
    Load l;
    l.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    l.cpu = cpuSeconds() - cpu0;
    if (reader.getState() != Vantor::FileReadThread::Complete) throw std::runtime_error("the load failed");
    l.seconds = double(doc.getTotalFrames()) / doc.getSampleRate();
    return l;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}

int runLoadTime(const std::string &path, int runs)
{
    Vantor::AudioDocument doc;
    std::vector<double> with, without, wallWith, wallWithout;
    double seconds = 0;
    // A first load pays the page faults of fresh memory; later ones reuse
    // the freed blocks. Not counted.
    loadOnce(path, false, doc);
    // Alternating, so that a machine that gets busier part-way through
    // weighs on both alike.
    for (int r = 0; r < runs; ++r) {
        for (bool overview : {r % 2 == 0, r % 2 != 0}) {
            const Load l = loadOnce(path, overview, doc);
            (overview ? with : without).push_back(l.cpu);
            (overview ? wallWith : wallWithout).push_back(l.wall);
            seconds = l.seconds;
            std::fprintf(stderr, "-- load %d %s the outline: %.2f s CPU, %.2f s wall\n", r + 1,
                         overview ? "with" : "without", l.cpu, l.wall);
        }
    }

    // The GUI's part: reducing the last load's outline (it was gathered)
    // to a bar's columns, as a repaint after a resize or a new block does.
    if (!with.empty()) loadOnce(path, true, doc);
    const auto summary = doc.getPeakSummary();

    // The gathering alone, from the loaded blocks: the loads above differ
    // by it plus the noise of a shared machine.
    double gatherCpu = 0;
    {
        Vantor::PeakSummary alone;
        alone.reset(doc.getChannelCount());
        const int blocks = doc.getBlockCount();
        const double c0 = cpuSeconds();
        for (int b = 0; b < blocks; ++b) {
            alone.addFrames(doc.getBlock(b), b + 1 < blocks ? doc.getBlockSize() : doc.getLastBlockFrames());
        }
        alone.finish();
        gatherCpu = cpuSeconds() - c0;
    }
    std::vector<float> columns;
    const int widths[] = { 200, 800, 2400 };
    double reduceUs[3] = {};
    for (int w = 0; w < 3; ++w) {
        const int repeats = 50;
        const double c0 = cpuSeconds();
        for (int i = 0; i < repeats; ++i) summary->getColumns(widths[w], summary->getFrameCount(), 0, columns);
        reduceUs[w] = (cpuSeconds() - c0) / repeats * 1e6;
    }

    const double mw = median(with), mwo = median(without);
    std::printf("| load of %.0f min, %d runs each | median CPU s | median wall s |\n|---|---:|---:|\n",
                seconds / 60.0, runs);
    std::printf("| without the outline | %.2f | %.2f |\n", mwo, median(wallWithout));
    std::printf("| with the outline | %.2f | %.2f |\n", mw, median(wallWith));
    std::printf("| difference | %+.2f (%+.1f %%) | %+.2f |\n", mw - mwo, (mw - mwo) / mwo * 100.0,
                median(wallWith) - median(wallWithout));
    std::printf("| the gathering alone, from memory | %.2f (%.1f %% of a load) | |\n\n", gatherCpu,
                gatherCpu / mwo * 100.0);
    std::printf("| outline to columns (GUI thread, per channel) | 200 px | 800 px | 2400 px |\n"
                "|---|---:|---:|---:|\n| CPU us | %.0f | %.0f | %.0f |\n",
                reduceUs[0], reduceUs[1], reduceUs[2]);
    return 0;
}

}
