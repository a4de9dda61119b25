// Decodes a 60 s stereo recording in each readable format through the
// read-stream factory, 256 frames at a time as the application's reader
// thread does. The "xRealTime" counter is seconds of audio per second.
#include "MediaFixtures.h"
#include "StreamTestUtil.h"

#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace brindlewick;
using namespace streamtest;

namespace {

// The rate is an int for the encoder calls, and multiplied by the double below it gives 2,646,000
// frames.
constexpr int rate = 44100;
constexpr double seconds = 60.0;

// Left is tone plus hiss and right is tone minus hiss, so the channels differ and a joint-stereo
// encoder has real side content: half the sum is the tone, half the difference the hiss.
std::vector<float> programme()
{
    const size_t n = size_t(rate * seconds);
    auto tone = testutil::harmonicTone(220.0, rate, n, 8, 0.4);
    auto hiss = testutil::noise(n, 3, 0.05);
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = tone[i] + hiss[i];
        out[2 * i + 1] = tone[i] - hiss[i];
    }
    return out;
}

// Files are made once per run and shared by the benchmarks.
const std::string &fileFor(const std::string &name)
{
    // Function-local statics outlive every benchmark, so a path handed out earlier still names a
    // file in a directory that exists.
    static TempDir dir;
    static std::map<std::string, std::string> files;
    auto i = files.find(name);
    // References into a std::map survive later insertions, so callers may hold the returned string
    // while other formats are added.
    if (i != files.end()) return i->second;

    static const std::vector<float> signal = programme();
    // The suffix from '+' on is dropped, so "mp4+video" is written as "p.mp4"; a name without '+'
    // is kept whole.
    const std::string path = dir.path("p." + name.substr(0, name.find('+')));
    const size_t frames = signal.size() / 2;
    if (name == "wav") {
        // The writer is destroyed at the end of this branch, before the path is returned for
        // reading.
        std::unique_ptr<AudioWriteStream> w(AudioWriteStreamFactory::createWriteStream(path, 2, rate));
        w->putInterleavedFrames(frames, signal.data());
    } else if (name == "opus") {
        encodeOpus(path, signal, 2, rate);
    } else {
        static const std::map<std::string, std::pair<std::string, std::string>> media {
            { "mp3", { "mp3", "libmp3lame" } },
            { "m4a", { "ipod", "aac" } },
            { "aac", { "adts", "aac" } },
            { "wma", { "asf", "wmav2" } },
            { "mp4+video", { "mp4", "aac" } },
            { "avi+video", { "avi", "libmp3lame" } },
        };
        // A name missing from the table throws std::out_of_range here.
        const auto &m = media.at(name);
        MediaFormat format;
        format.container = m.first;
        format.codec = m.second;
        format.sampleRate = rate;
        format.channels = 2;
        format.video = name.find("+video") != std::string::npos;
        encodeMedia(path, format, signal);
    }
    return files[name] = path;
}

void decode(benchmark::State &state, const std::string &name)
{
    // Fetched before the timed loop, so generating and encoding the signal is not measured.
    const std::string &path = fileFor(name);
    std::vector<float> block(256 * 2);
    size_t frames = 0;
    double streamRate = rate;
    for (auto _ : state) {
        // Each iteration opens a new stream, so the cost of opening and closing is part of the
        // result.
        std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(path));
        streamRate = double(s->getSampleRate());
        frames = 0;
        for (;;) {
            size_t n = s->getInterleavedFrames(256, block.data());
            frames += n;
            // A short read, zero included, ends the pass. A stream of exactly 2,646,000 frames
            // takes 10,335 full reads and a last one of 240.
            if (n < 256) break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    // frames holds one pass, hence the multiplication by iterations; kIsRate then divides by
    // elapsed time. Ten passes over 60 s of audio in 2 s report 300.
    state.counters["xRealTime"] = benchmark::Counter(
        double(frames) / streamRate * double(state.iterations()), benchmark::Counter::kIsRate);
}

}

BENCHMARK_CAPTURE(decode, wav, std::string("wav"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, opus, std::string("opus"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, aac, std::string("aac"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, wma, std::string("wma"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, mp4_video, std::string("mp4+video"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, avi_video, std::string("avi+video"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
