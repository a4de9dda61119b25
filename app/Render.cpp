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

#include <unistd.h>
#include <vector>

using Tessaly::TessalyStretcher;

namespace Vantor {

namespace {

const int kChunk = 4096;

// Frames handed to a render in order from the first, pass after pass.
class RenderInput
{
public:
    virtual ~RenderInput() = default;
    virtual int getChannelCount() const = 0;
    virtual int getSampleRate() const = 0;
    // Known before the first pass, or -1 until a pass has counted them.
    virtual int64_t getFrameCount() const = 0;
    // For progress only.
    virtual int64_t getEstimatedFrameCount() const = 0;
    // Starts again from the first frame.
    virtual void rewind() = 0;
    // Reads on to the end to learn the frame count.
    virtual int64_t count() { return getFrameCount(); }
    // Fills separate channel arrays; fewer than asked only at the end.
    virtual int read(int frames, float *const *out) = 0;
};

// Frames [start, end) of a document.
class DocumentInput : public RenderInput
{
public:
    DocumentInput(const AudioDocument &doc, int64_t start, int64_t end) :
        m_doc(doc), m_start(start), m_end(end), m_pos(start) {}

    int getChannelCount() const override { return m_doc.getChannelCount(); }
    int getSampleRate() const override { return m_doc.getSampleRate(); }
    int64_t getFrameCount() const override { return m_end - m_start; }
    int64_t getEstimatedFrameCount() const override { return m_end - m_start; }
    void rewind() override { m_pos = m_start; }

    int read(int frames, float *const *out) override
    {
        frames = int(std::min<int64_t>(frames, m_end - m_pos));
        const int channels = m_doc.getChannelCount();
        const int bs = m_doc.getBlockSize();
        int done = 0;
        while (done < frames) {
            const int64_t frame = m_pos + done;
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
        m_pos += frames;
        return frames;
    }

private:
    const AudioDocument &m_doc;
    const int64_t m_start, m_end;
    int64_t m_pos;
};

// A file decoded afresh in every pass, so that memory does not grow with
// its length. Decoder failures become RenderReadError.
class FileInput : public RenderInput
{
public:
    explicit FileInput(const QString &path) : m_path(path)
    {
        open();
        m_channels = int(m_stream->getChannelCount());
        m_rate = int(m_stream->getSampleRate());
        m_estimated = int64_t(m_stream->getEstimatedFrameCount());
        m_interleaved.resize(size_t(kChunk) * size_t(m_channels));
        // A short file is counted before the first pass: the faster
        // engine chooses its hop from the length it is told in advance.
        // Beyond this length the hop no longer depends on it.
        const int64_t shortFile = 1 << 18;
        int64_t n = 0;
        for (int got = kChunk; got == kChunk && n <= shortFile;) {
            got = readInterleaved(kChunk);
            n += got;
        }
        if (n <= shortFile) m_frames = n;
        rewind();
    }

    int getChannelCount() const override { return m_channels; }
    int getSampleRate() const override { return m_rate; }
    int64_t getFrameCount() const override { return m_frames; }
    int64_t getEstimatedFrameCount() const override { return m_frames >= 0 ? m_frames : m_estimated; }

    void rewind() override
    {
        if (m_pos == 0) return;
        open();
        m_pos = 0;
    }

    int read(int frames, float *const *out) override
    {
        int done = 0;
        while (done < frames) {
            const int n = readInterleaved(std::min(frames - done, kChunk));
            for (int c = 0; c < m_channels; ++c) {
                for (int i = 0; i < n; ++i) out[c][done + i] = m_interleaved[size_t(i * m_channels + c)];
            }
            done += n;
            if (n == 0) break;
        }
        return done;
    }

    int64_t count() override
    {
        while (m_frames < 0) readInterleaved(kChunk);
        return m_frames;
    }

private:
    void open()
    {
        try {
            m_stream.reset(brindlewick::AudioReadStreamFactory::createReadStream(
                QFile::encodeName(m_path).toStdString()));
        } catch (const std::exception &e) {
            throw RenderReadError(e.what());
        }
        if (!m_stream || m_stream->getChannelCount() == 0 || m_stream->getSampleRate() == 0) {
            throw RenderReadError(
                brindlewick::InvalidFileFormat(m_path.toStdString(), "unknown audio format").what());
        }
    }

    int readInterleaved(int frames)
    {
        size_t n = 0;
        try {
            n = m_stream->getInterleavedFrames(size_t(frames), m_interleaved.data());
        } catch (const std::exception &e) {
            throw RenderReadError(e.what());
        }
        m_pos += int64_t(n);
        if (n < size_t(frames)) m_frames = m_pos;
        return int(n);
    }

    const QString m_path;
    std::unique_ptr<brindlewick::AudioReadStream> m_stream;
    int m_channels = 0;
    int m_rate = 0;
    int64_t m_frames = -1;
    int64_t m_estimated = 0;
    int64_t m_pos = 0;
    std::vector<float> m_interleaved;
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

// Both modes, like the engines offline, round the stretched length with
// ties to even.
int64_t stretchedLength(int64_t frames, double ratio)
{
    return std::llrint(double(frames) * ratio);
}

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

// True if the file ends in a complete Ogg page that ends its stream.
bool endsWithLastOggPage(QFile &file)
{
    const qint64 size = file.size();
    const qint64 maxPage = 27 + 255 + 255 * 255;
    const qint64 from = std::max<qint64>(0, size - maxPage);
    if (!file.seek(from)) return false;
    const QByteArray tail = file.read(size - from);
    if (tail.size() != size - from) return false;
    const auto byte = [&](int i) { return int(uchar(tail[i])); };
    for (int at = tail.indexOf("OggS"); at >= 0; at = tail.indexOf("OggS", at + 1)) {
        if (at + 27 > tail.size()) break;
        const int segments = byte(at + 26);
        if (at + 27 + segments > tail.size()) continue;
        int length = 27 + segments;
        for (int i = 0; i < segments; ++i) length += byte(at + 27 + i);
        if (at + length == tail.size()) return (byte(at + 5) & 0x04) != 0;
    }
    return false;
}

// The writers complete their files when destroyed, where a failure cannot
// be reported: check on disk that the file is whole, and flush it there
// before it replaces anything.
void checkComplete(const QString &path, int64_t frames, int channels)
{
    QFile file(path);
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok && brindlewick::AudioReadStreamFactory::extensionOf(path.toStdString()) == "opus") {
        ok = frames == 0 || endsWithLastOggPage(file);
    } else if (ok) {
        const qint64 data = qint64(frames) * channels * 3;
        uchar field[4] = {};
        ok = file.size() == 44 + data && file.seek(40) && file.read(reinterpret_cast<char *>(field), 4) == 4;
        const qint64 stated = qint64(field[0]) | qint64(field[1]) << 8 | qint64(field[2]) << 16 | qint64(field[3]) << 24;
        ok = ok && stated == std::min<qint64>(data, 0xffffffffLL);
    }
    ok = ok && ::fsync(file.handle()) == 0;
    if (!ok) throw brindlewick::FailedToWriteFile(path.toStdString());
}

// Reads the input in blocks, once to study and once to process (or once in
// real-time mode), writing as it goes.
int64_t render(RenderInput &input, const RenderJob &job, const QString &outputPath,
               const RenderProgress &progress)
{
    const int channels = input.getChannelCount();
    const int rate = input.getSampleRate();
    if (channels <= 0 || rate <= 0) {
        throw brindlewick::InvalidFileFormat(outputPath.toStdString(), "nothing to render");
    }
    const bool realTime = job.options & TessalyStretcher::OptionProcessRealTime;
    int64_t frames = input.getFrameCount();
    if (frames < 0 && realTime) {
        // The output length is needed before the first block.
        frames = input.count();
        input.rewind();
    }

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

        Buffers in(channels, kChunk), ahead(channels, kChunk), out(channels, kChunk);
        auto report = [&](double fraction) {
            if (progress && !progress(std::clamp(fraction, 0.0, 1.0))) throw RenderCancelled();
        };

        if (!realTime) {
            if (frames >= 0) s.setExpectedInputDuration(size_t(frames));
            const double total = 2.0 * std::max<double>(1.0, double(input.getEstimatedFrameCount()));
            // One block read ahead tells which block is the last.
            int64_t studied = 0;
            int n = input.read(kChunk, in.pointers.data());
            for (;;) {
                const int next = n == kChunk ? input.read(kChunk, ahead.pointers.data()) : 0;
                s.study(in.pointers.data(), size_t(n), next == 0);
                studied += n;
                report(double(studied) / total);
                if (next == 0) break;
                std::swap(in, ahead);
                n = next;
            }
            if (frames >= 0 && studied != frames) {
                throw RenderReadError("the input changed while it was being read");
            }
            frames = studied;
            const int64_t target = stretchedLength(frames, job.timeRatio);
            input.rewind();
            int64_t skipped = 0;
            for (int64_t pos = 0; pos < frames || pos == 0; pos += kChunk) {
                const int n = int(std::min<int64_t>(kChunk, frames - pos));
                if (input.read(n, in.pointers.data()) != n) {
                    throw RenderReadError("the input changed while it was being read");
                }
                s.process(in.pointers.data(), size_t(n), pos + n >= frames);
                written += drain(s, out, *writer, channels, target - written, 0, skipped);
                report((double(frames) + double(pos + n)) / (2.0 * std::max(1.0, double(frames))));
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
            const int64_t target = stretchedLength(frames, job.timeRatio);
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
                if (real > 0 && input.read(real, in.pointers.data()) != real) {
                    throw RenderReadError("the input changed while it was being read");
                }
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
        if (frames > 0 && written == 0) {
            throw std::runtime_error(QString("Processing %1 frames of audio produced no output")
                                         .arg(frames).toStdString());
        }
        writer.reset(); // completes the file (sizes, final pages)
        checkComplete(tempPath, written, channels);
    } catch (const brindlewick::FailedToWriteFile &) {
        // The user knows the file by its own name, not the temporary one.
        QFile::remove(tempPath);
        throw brindlewick::FailedToWriteFile(outputPath.toStdString());
    } catch (const brindlewick::FileOperationFailed &e) {
        QFile::remove(tempPath);
        throw brindlewick::FileOperationFailed(outputPath.toStdString(), e.getOperation());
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

}

int64_t renderSection(const AudioDocument &doc, int64_t startFrame, int64_t endFrame,
                      const RenderJob &job, const QString &outputPath,
                      const RenderProgress &progress)
{
    startFrame = std::clamp<int64_t>(startFrame, 0, doc.getTotalFrames());
    endFrame = std::clamp<int64_t>(endFrame, startFrame, doc.getTotalFrames());
    DocumentInput input(doc, startFrame, endFrame);
    return render(input, job, outputPath, progress);
}

RenderedFile renderFile(const QString &inputPath, const RenderJob &job,
                        const QString &outputPath, const RenderProgress &progress)
{
    FileInput input(inputPath);
    RenderedFile r;
    r.sampleRate = input.getSampleRate();
    r.channels = input.getChannelCount();
    r.outputFrames = render(input, job, outputPath, progress);
    r.inputFrames = input.count();
    return r;
}

int64_t countFrames(const QString &path, int &sampleRate)
{
    FileInput input(path);
    sampleRate = input.getSampleRate();
    return input.count();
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
