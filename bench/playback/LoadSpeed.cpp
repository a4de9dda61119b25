/*
 * Measures how long a recording takes to open, to become playable and to load completely, and how
 * much resident memory that adds. One half performs a single load in the current process and
 * prints it as a line of text. The other half starts this program again for each run, parses the
 * line it gets back and reduces the runs to medians. The writer and the parser of that line share
 * a fixed field order and must change together.
 */
#include "Measurements.h"

#include "Processor.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <thread>

namespace playbench {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sorts its own copy. An even count gives the upper middle value, so four runs yield the third
// smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Quotes a string for the shell: each single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}

// The memory baseline is taken after the processor is built, so only opening and reading count as
// growth. On failure error is set and the fields not yet reached keep their defaults.
LoadRun loadOnce(const QString &path)
{
    LoadRun r;
    Vantor::Processor p(std::make_shared<SilentLogger>());
    r.rssBeforeOpen = residentBytes();

    const auto t0 = Clock::now();
    try {
        p.open(path);
    } catch (const std::exception &e) {
        r.error = e.what();
        return r;
    }
    r.openSeconds = since(t0);
    r.rssAfterOpen = residentBytes();

    // Poll as the main window does, only much more often.
    r.firstBlockSeconds = -1.0;
    Vantor::Processor::ReadStatus status;
    while ((status = p.getReadStatus()) == Vantor::Processor::Reading) {
        // The negative start value marks that no block has been seen, so only the first sighting
        // is recorded. The polling pause limits how finely this time is resolved.
        if (r.firstBlockSeconds < 0.0 && p.getBlockCount() > 0) r.firstBlockSeconds = since(t0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.loadSeconds = since(t0);
    r.rssComplete = residentBytes();
    if (status != Vantor::Processor::ReadComplete) {
        r.error = "read ended with status " + std::to_string(int(status));
        return r;
    }
    // A short file can finish between two polls without a block being seen during reading; the
    // full load time then stands in.
    if (r.firstBlockSeconds < 0.0) r.firstBlockSeconds = r.loadSeconds;

    const Vantor::Processor::Status s = p.getStatus();
    r.sampleRate = s.sampleRate;
    r.channels = s.channelCount;
    r.blockSize = s.blockSize;
    r.blocks = s.blockCount;
    r.frames = s.totalFrames;
    r.lastBlockFrames = p.getDocument().getLastBlockFrames();
    return r;
}

// Seventeen significant digits bring a double back unchanged. The error goes last because it may
// contain spaces.
std::string toLine(const LoadRun &r)
{
    std::ostringstream out;
    out.precision(17);
    out << "load " << r.openSeconds << ' ' << r.firstBlockSeconds << ' ' << r.loadSeconds << ' '
        << r.rssBeforeOpen << ' ' << r.rssAfterOpen << ' ' << r.rssComplete << ' '
        << r.sampleRate << ' ' << r.channels << ' ' << r.blockSize << ' ' << r.blocks << ' '
        << r.frames << ' ' << r.lastBlockFrames << ' ' << r.error;
    return out.str();
}

namespace {

// Returns false if the tag or one of the numbers is missing or malformed.
bool fromLine(const std::string &line, LoadRun &r)
{
    std::istringstream in(line);
    std::string tag;
    in >> tag >> r.openSeconds >> r.firstBlockSeconds >> r.loadSeconds >> r.rssBeforeOpen >>
        r.rssAfterOpen >> r.rssComplete >> r.sampleRate >> r.channels >> r.blockSize >>
        r.blocks >> r.frames >> r.lastBlockFrames;
    if (tag != "load" || !in) return false;
    std::getline(in, r.error);
    // When no error was written only a blank remains; the search then finds nothing and the erase
    // empties the string.
    r.error.erase(0, r.error.find_first_not_of(' '));
    return true;
}

}

// Expects at least one run. The first failure ends the measurement with error set and the medians
// still at zero.
LoadFigures measureLoad(const std::string &format, const std::string &encoder,
                        const QString &path, int runs, const std::string &self)
{
    LoadFigures f;
    f.format = format;
    f.encoder = encoder;
    f.fileBytes = QFileInfo(path).size();
    f.runs = runs;

    // Each load runs in a fresh process, so that its resident-size growth
    // counts this document's pages and not memory a previous load freed.
    std::vector<double> opens, firsts, loads, growths, openGrowths;
    // popen hands the command to a shell, so both paths need quoting.
    const std::string command = quoted(self) + " --load-child " + quoted(path.toStdString());
    for (int run = 0; run < runs; ++run) {
        FILE *child = popen(command.c_str(), "r");
        if (!child) {
            f.error = "could not start the loading process";
            return f;
        }
        std::string line;
        char buf[512];
        while (std::fgets(buf, sizeof buf, child)) line += buf;
        const int status = pclose(child);
        LoadRun r;
        if (status != 0 || !fromLine(line, r)) {
            f.error = "loading process failed";
            return f;
        }
        // The child can exit normally and still report a failed load in its line, which is passed
        // on as it stands.
        if (!r.error.empty()) {
            f.error = r.error;
            return f;
        }
        opens.push_back(r.openSeconds);
        firsts.push_back(r.firstBlockSeconds);
        loads.push_back(r.loadSeconds);
        // Growth is taken within each run before the median, so differing baselines between
        // processes do not mix.
        growths.push_back(double(r.rssComplete - r.rssBeforeOpen));
        openGrowths.push_back(double(r.rssAfterOpen - r.rssBeforeOpen));
        f.sampleRate = r.sampleRate;
        f.channels = r.channels;
        f.blockSize = r.blockSize;
        f.blocks = r.blocks;
        f.frames = r.frames;
        f.lastBlockFrames = r.lastBlockFrames;
    }

    f.openSeconds = median(opens);
    f.firstBlockSeconds = median(firsts);
    f.loadSeconds = median(loads);
    f.fastestLoadSeconds = *std::min_element(loads.begin(), loads.end());
    f.rssGrowth = int64_t(median(growths));
    f.rssGrowthAtOpen = int64_t(median(openGrowths));
    f.audioSeconds = f.sampleRate > 0 ? double(f.frames) / f.sampleRate : 0.0;
    // Counts every block as full, whereas frameBytes counts real frames. Three stereo blocks of
    // 1024 take 24576 bytes, but 2500 frames need only 20000. The leading cast keeps the product
    // from overflowing int.
    f.blockBytes = int64_t(f.blocks) * f.blockSize * f.channels * int64_t(sizeof(float));
    f.frameBytes = f.frames * f.channels * int64_t(sizeof(float));
    return f;
}

}
