#include "Render.h"

#include "AudioDocument.h"

#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"
#include "zmaudiostream/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using Tessaly::TessalyStretcher;

namespace Vantor {

namespace {

const int kChunk = 4096;

// Reads document frames into separate channel arrays.
class DocumentReader
{
public:
    DocumentReader(const AudioDocument &doc) : m_doc(doc) {}

    void read(int64_t from, int frames, float *const *out) const
    {
        const int channels = m_doc.getChannelCount();
        const int bs = m_doc.getBlockSize();
        int done = 0;
        while (done < frames) {
            const int64_t frame = from + done;
            const int blockIndex = int(frame / bs);
            const int offset = int(frame % bs);
            const int n = std::min(frames - done, bs - offset);
            // Stored blocks never move, so only finding one needs the lock.
            const float *block = m_doc.getBlock(blockIndex);
            for (int c = 0; c < channels; ++c) {
                float *o = out[c] + done;
                if (!block) {
                    std::fill(o, o + n, 0.f);
                } else {
                    for (int i = 0; i < n; ++i) o[i] = block[(offset + i) * channels + c];
                }
            }
            done += n;
        }
    }

private:
    const AudioDocument &m_doc;
};

struct Buffers
{
    Buffers(int channels, int frames) :
        data(size_t(channels), std::vector<float>(size_t(frames))),
        pointers(size_t(channels)),
        interleaved(size_t(channels) * size_t(frames))
    {
        for (int c = 0; c < channels; ++c) pointers[size_t(c)] = data[size_t(c)].data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float *> pointers;
    std::vector<float> interleaved;
};

// Writes up to `limit` more frames of the stretcher's output; returns how
// many it wrote.
int64_t drain(TessalyStretcher &s, Buffers &out, brindlewick::AudioWriteStream &writer,
              int channels, int64_t limit, int skip, int64_t &skipped)
{
    int64_t written = 0;
    int a;
    while ((a = s.available()) > 0) {
        const size_t got = s.retrieve(out.pointers.data(), size_t(std::min(a, kChunk)));
        int from = 0;
        if (skipped < skip) {
            from = int(std::min<int64_t>(int64_t(got), skip - skipped));
            skipped += from;
        }
        const int64_t n = std::min<int64_t>(int64_t(got) - from, limit - written);
        if (n <= 0) continue;
        for (int64_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                out.interleaved[size_t(i) * size_t(channels) + size_t(c)] = out.data[size_t(c)][size_t(from + i)];
            }
        }
        writer.putInterleavedFrames(size_t(n), out.interleaved.data());
        written += n;
    }
    return written;
}

// A unique name beside the target, ending in the target's extension so the
// write factory picks the same format.
QString reserveTemporaryName(const QString &outputPath)
{
    const QFileInfo info(outputPath);
    const QString suffix = info.suffix();
    QTemporaryFile temp(info.absoluteDir().filePath(
        "." + info.completeBaseName() + ".part-XXXXXX" + (suffix.isEmpty() ? "" : "." + suffix)));
    temp.setAutoRemove(false);
    if (!temp.open()) throw brindlewick::FailedToWriteFile(outputPath.toStdString());
    return temp.fileName();
}

}

int64_t renderSection(const AudioDocument &doc, int64_t startFrame, int64_t endFrame,
                      const RenderJob &job, const QString &outputPath,
                      const RenderProgress &progress)
{
    const int channels = doc.getChannelCount();
    const int rate = doc.getSampleRate();
    if (channels <= 0 || rate <= 0) {
        throw brindlewick::InvalidFileFormat(outputPath.toStdString(), "nothing to render");
    }
    startFrame = std::clamp<int64_t>(startFrame, 0, doc.getTotalFrames());
    endFrame = std::clamp<int64_t>(endFrame, startFrame, doc.getTotalFrames());
    const int64_t frames = endFrame - startFrame;
    const int64_t target = std::llround(double(frames) * job.timeRatio);
    const bool realTime = job.options & TessalyStretcher::OptionProcessRealTime;

    const QString tempPath = reserveTemporaryName(outputPath);
    int64_t written = 0;
    try {
        TessalyStretcher s(size_t(rate), size_t(channels), job.logger, job.options,
                           job.timeRatio, job.pitchScale);
        if (job.setDebugLevel) s.setDebugLevel(job.debugLevel);
        if (job.formantScale > 0.0) s.setFormantScale(job.formantScale);
        s.setMaxProcessSize(kChunk);

        std::unique_ptr<brindlewick::AudioWriteStream> writer(
            brindlewick::AudioWriteStreamFactory::createWriteStream(
                tempPath.toStdString(), size_t(channels), size_t(rate)));

        DocumentReader reader(doc);
        Buffers in(channels, kChunk), out(channels, kChunk);
        auto report = [&](double fraction) {
            if (progress && !progress(std::clamp(fraction, 0.0, 1.0))) throw RenderCancelled();
        };
        const double total = realTime ? double(frames) : 2.0 * double(frames);

        if (!realTime) {
            s.setExpectedInputDuration(size_t(frames));
            for (int64_t pos = 0; pos < frames || pos == 0; pos += kChunk) {
                const int n = int(std::min<int64_t>(kChunk, frames - pos));
                reader.read(startFrame + pos, n, in.pointers.data());
                s.study(in.pointers.data(), size_t(n), pos + n >= frames);
                report(double(pos + n) / std::max(1.0, total));
                if (frames == 0) break;
            }
            int64_t skipped = 0;
            for (int64_t pos = 0; pos < frames || pos == 0; pos += kChunk) {
                const int n = int(std::min<int64_t>(kChunk, frames - pos));
                reader.read(startFrame + pos, n, in.pointers.data());
                s.process(in.pointers.data(), size_t(n), pos + n >= frames);
                written += drain(s, out, *writer, channels, target - written, 0, skipped);
                report((double(frames) + double(pos + n)) / std::max(1.0, total));
                if (frames == 0) break;
            }
            // Offline engines may still be finishing on worker threads.
            auto idleSince = std::chrono::steady_clock::now();
            while (s.available() >= 0 && written < target) {
                const int64_t n = drain(s, out, *writer, channels, target - written, 0, skipped);
                written += n;
                if (n > 0) {
                    idleSince = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(30)) {
                    break;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        } else {
            // Streamed as playback does: the start delay is dropped and the
            // input runs on in silence until the output is complete.
            const int skip = int(s.getStartDelay());
            int64_t skipped = 0;
            // The start delay is only right after the start pad: without the
            // pad the output lags by half a window times the ratio, which on a
            // sweep is several decibels of spectral distance.
            for (auto &channel : in.data) std::fill(channel.begin(), channel.end(), 0.f);
            for (int pad = int(s.getPreferredStartPad()); pad > 0; pad -= kChunk) {
                s.process(in.pointers.data(), size_t(std::min(pad, kChunk)), false);
            }
            int64_t pos = 0;
            int guard = 0;
            while (written < target) {
                size_t want = s.getSamplesRequired();
                if (want == 0) want = 256;
                const int n = int(std::min<size_t>(want, kChunk));
                const int real = int(std::clamp<int64_t>(frames - pos, 0, n));
                if (real > 0) reader.read(startFrame + pos, real, in.pointers.data());
                for (int c = 0; c < channels; ++c) {
                    std::fill(in.data[size_t(c)].begin() + real, in.data[size_t(c)].begin() + n, 0.f);
                }
                s.process(in.pointers.data(), size_t(n), false);
                pos += n;
                const int64_t got = drain(s, out, *writer, channels, target - written, skip, skipped);
                written += got;
                guard = got > 0 ? 0 : guard + 1;
                if (guard > 10000) break; // an engine that stopped producing
                report(double(written) / std::max(1.0, double(target)));
            }
        }
        writer.reset(); // completes the file (sizes, final pages)
    } catch (...) {
        QFile::remove(tempPath);
        throw;
    }

    QFile::setPermissions(tempPath, QFile::ReadOwner | QFile::WriteOwner |
                                    QFile::ReadGroup | QFile::ReadOther);
    if (std::rename(QFile::encodeName(tempPath).constData(),
                    QFile::encodeName(outputPath).constData()) != 0) {
        QFile::remove(tempPath);
        throw brindlewick::FailedToWriteFile(outputPath.toStdString());
    }
    if (progress) progress(1.0);
    return written;
}

void loadDocument(const QString &path, AudioDocument &doc)
{
    std::unique_ptr<brindlewick::AudioReadStream> stream(
        brindlewick::AudioReadStreamFactory::createReadStream(path.toUtf8().toStdString()));
    if (!stream || stream->getChannelCount() == 0) {
        throw brindlewick::InvalidFileFormat(path.toStdString(), "unknown audio format");
    }
    doc.clear();
    doc.setFormat(int(stream->getSampleRate()), int(stream->getChannelCount()));
    const int bs = doc.getBlockSize();
    for (;;) {
        float *block = doc.allocateBlock();
        if (!block) throw std::bad_alloc();
        size_t n = 0;
        try {
            n = stream->getInterleavedFrames(size_t(bs), block);
        } catch (...) {
            AudioDocument::releaseBlock(block);
            throw;
        }
        if (doc.appendBlock(block, int(n))) break;
    }
}

}
