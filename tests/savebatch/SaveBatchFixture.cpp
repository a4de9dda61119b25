#include "SaveBatchFixture.h"

#include "MediaFixtures.h"
#include "SignalAnalysis.h"

#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/AudioWriteStream.h"
#include "zmaudiostream/AudioWriteStreamFactory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <cmath>
#include <cstring>
#include <memory>

namespace sbtest {

void writeAudio(const QString &path, const std::vector<float> &interleaved, int channels, int rate)
{
    std::unique_ptr<brindlewick::AudioWriteStream> w(
        brindlewick::AudioWriteStreamFactory::createWriteStream(path.toStdString(), size_t(channels),
                                                                size_t(rate)));
    w->putInterleavedFrames(interleaved.size() / size_t(channels), interleaved.data());
}

std::vector<float> Decoded::left() const
{
    return testutil::channel(interleaved, size_t(channels), 0);
}

Decoded readAudio(const QString &path)
{
    std::unique_ptr<brindlewick::AudioReadStream> r(
        brindlewick::AudioReadStreamFactory::createReadStream(path.toStdString()));
    Decoded d;
    d.channels = int(r->getChannelCount());
    d.rate = int(r->getSampleRate());
    std::vector<float> buf(4096 * size_t(d.channels));
    for (;;) {
        const size_t n = r->getInterleavedFrames(4096, buf.data());
        d.interleaved.insert(d.interleaved.end(), buf.begin(), buf.begin() + long(n) * d.channels);
        if (n < 4096) break;
    }
    return d;
}

std::vector<float> stereo(const std::vector<float> &mono)
{
    std::vector<float> out(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

std::vector<float> clicks(int rate, double seconds, double bpm)
{
    std::vector<float> mono(size_t(std::llround(seconds * rate)), 0.f);
    const double period = 60.0 / bpm * rate;
    for (double at = 0; at + 400 < double(mono.size()); at += period) {
        const size_t start = size_t(std::llround(at));
        for (size_t i = 0; i < 400; ++i) {
            mono[start + i] = 0.8f * std::exp(-float(i) / 80.f) * (i % 2 ? 1.f : -1.f);
        }
    }
    return stereo(mono);
}

int wavBitsPerSample(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray b = f.readAll();
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") return -1;
    auto le = [&](int at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
        return v;
    };
    for (int at = 12; at + 8 <= b.size();) {
        const uint32_t size = le(at + 4, 4);
        if (b.mid(at, 4) == "fmt " && at + 24 <= b.size()) return int(le(at + 22, 2));
        at += 8 + int(size) + int(size & 1);
    }
    return -1;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool makeMp4Audio(const QString &path, const char *fourcc)
{
    streamtest::MediaFormat media;
    media.container = "ipod";
    media.codec = "aac";
    media.sampleRate = 44100;
    media.channels = 2;
    if (!streamtest::mediaEncoderAvailable(media)) return false;
    streamtest::encodeMedia(path.toStdString(), media,
                            stereo(testutil::sine(440.0, 44100.0, 44100, 0.4)));
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = f.readAll();
    const int stsd = bytes.indexOf("stsd");
    const int entry = stsd < 0 ? -1 : bytes.indexOf("mp4a", stsd);
    if (entry < 0) return false;
    bytes.replace(entry, 4, QByteArray(fourcc, 4));
    f.seek(0);
    return f.write(bytes) == bytes.size();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        // Sleeps in the event loop rather than spinning: the workers under
        // test need the processors.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}
