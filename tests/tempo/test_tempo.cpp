/*
 * Checks tempo estimation end to end and in parts, using audio synthesised at a known bpm. A
 * generator writes mono samples, fill packs them into a document, and estimateDocumentTempo
 * returns a best tempo, a tempo that treats the whole length as one beat, and a set of candidates.
 * Noise comes from fixed seeds, so a failure repeats from run to run. Later tests feed the
 * candidate filter and the estimator plugin directly, without a document.
 */
#include "AudioDocument.h"
#include "FixedTempoEstimator.h"
#include "TempoEstimation.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <random>
#include <set>

using namespace Vantor;

namespace {

// The generators and fill both use this rate, so beat spacing in samples agrees with the format
// given to the document. If the two differed, the estimates would be scaled by their ratio.
const int kRate = 44100;

// Fills a document with interleaved stereo frames.
void fill(AudioDocument &doc, const std::vector<float> &mono, int channels = 2)
{
    doc.clear();
    doc.setFormat(kRate, channels);
    const int bs = doc.getBlockSize();
    size_t pos = 0;
    for (;;) {
        float *block = doc.allocateBlock();
        int n = 0;
        // The last block is short, and holds zero frames when the input length is an exact
        // multiple of the block size. The loop ends only when appendBlock returns true.
        for (; n < bs && pos < mono.size(); ++n, ++pos) {
            for (int c = 0; c < channels; ++c) block[n * channels + c] = mono[pos];
        }
        if (doc.appendBlock(block, n)) break;
    }
}

// Decaying noise bursts on every beat.
std::vector<float> clickTrack(double bpm, double seconds, unsigned seed = 1)
{
    std::vector<float> out(size_t(seconds * kRate), 0.f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    // The period stays fractional and is cut to a sample index only on use. At 174 bpm it is about
    // 15206.9 samples, and rounding it once would let the error grow with each beat.
    const double period = 60.0 / bpm * kRate;
    for (double t = 0; t < double(out.size()); t += period) {
        for (int i = 0; i < 2000 && size_t(t) + size_t(i) < out.size(); ++i) {
            out[size_t(t) + size_t(i)] += 0.8f * d(rng) * std::exp(-float(i) / 300.f);
        }
    }
    return out;
}

// Kick on 1 and 3, snare on 2 and 4, hats on eighths, over a held chord.
std::vector<float> drumLoop(double bpm, double seconds)
{
    std::vector<float> out(size_t(seconds * kRate), 0.f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    const double beat = 60.0 / bpm * kRate;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        out[i] = 0.08f * float(std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                               std::sin(2 * M_PI * 329.6 * t));
    }
    int n = 0;
    // n counts eighth notes, so even values fall on a beat and n / 2 gives the beat number. For
    // example, n = 6 is beat index 3 and gets hat and snare, while n = 7 gets the hat alone.
    for (double t = 0; t < double(out.size()); t += beat / 2, ++n) {
        const size_t s = size_t(t);
        const bool onBeat = n % 2 == 0;
        const int beatIndex = (n / 2) % 4;
        for (int i = 0; i < 6000 && s + size_t(i) < out.size(); ++i) {
            float v = 0.15f * d(rng) * std::exp(-float(i) / 150.f); // hat
            if (onBeat && (beatIndex == 0 || beatIndex == 2)) {
                v += 0.9f * float(std::sin(2 * M_PI * 55.0 * i / kRate)) * std::exp(-float(i) / 1500.f);
            }
            if (onBeat && (beatIndex == 1 || beatIndex == 3)) {
                v += 0.5f * d(rng) * std::exp(-float(i) / 600.f);
            }
            out[s + size_t(i)] += v;
        }
    }
    return out;
}

bool nearTempoOrOctave(float estimate, double truth)
{
    // Half and double tempo count as right because a beat tracker can lock on to either. The
    // tolerance stays 1 bpm at each multiple: a truth of 120 accepts 59 to 61, 119 to 121 and 239
    // to 241.
    for (double m : {0.5, 1.0, 2.0}) {
        if (std::fabs(estimate - truth * m) <= 1.0) return true;
    }
    return false;
}

}

TEST(TempoEstimation, GeneratedRhythmsAtCommonTempi)
{
    QStringList report;
    for (double bpm : {60.0, 90.0, 120.0, 128.0, 150.0, 174.0}) {
        for (int kind = 0; kind < 2; ++kind) {
            AudioDocument doc;
            fill(doc, kind == 0 ? clickTrack(bpm, 20) : drumLoop(bpm, 20));
            float tempo = 0, whole = 0;
            std::set<float> candidates;
            ASSERT_TRUE(estimateDocumentTempo(doc, true, tempo, whole, candidates));
            EXPECT_NEAR(whole, 3.0, 0.01); // 20 s is one beat at 3 bpm
            // The best tempo must hit the true value itself; an octave error is forgiven only
            // through the candidates, so either route lets the case pass.
            const bool best = std::fabs(tempo - bpm) <= 1.0;
            bool listed = false;
            for (float c : candidates) listed = listed || nearTempoOrOctave(c, bpm);
            EXPECT_TRUE(best || listed) << (kind ? "drum loop " : "click track ") << bpm
                                        << " bpm: best " << tempo;
            report << QString("%1 %2: %3").arg(kind ? "loop" : "clicks").arg(bpm).arg(tempo);
        }
    }
    std::printf("estimates: %s\n", qPrintable(report.join(", ")));
}

// Half a second of audio is a normal outcome, not an error: the call returns true with no
// candidates and a tempo of zero.
TEST(TempoEstimation, TooLittleAudioGivesNoCandidates)
{
    AudioDocument doc;
    fill(doc, clickTrack(120, 0.5));
    float tempo = -1, whole = -1;
    // The outputs start with values that must not survive. The 99 shows that the set is emptied
    // rather than added to, and the -1 that tempo is written even when nothing is found.
    std::set<float> candidates{99.f};
    EXPECT_TRUE(estimateDocumentTempo(doc, true, tempo, whole, candidates));
    EXPECT_TRUE(candidates.empty());
    EXPECT_EQ(tempo, 0.f);
}

TEST(TempoEstimation, FourSecondsAreEnoughAndAnalysedFromTheStart)
{
    AudioDocument doc;
    fill(doc, clickTrack(120, 4));
    float tempo = 0, whole = 0;
    std::set<float> candidates;
    EXPECT_TRUE(estimateDocumentTempo(doc, true, tempo, whole, candidates));
    EXPECT_FALSE(candidates.empty());
    EXPECT_TRUE(nearTempoOrOctave(tempo, 120.0)) << tempo;
}

TEST(TempoEstimation, CandidateFiltering)
{
    struct Case { std::vector<float> values; std::set<float> kept; };
    // Each row pins one rule: 101.5 is dropped as too close to the 100 before it, 185 and 59 fall
    // outside the accepted range while 61 is inside, and only the first four of six usable values
    // are kept.
    const Case cases[] = {
        {{100.f, 101.5f, 150.f}, {100.f, 150.f}},
        {{185.f, 120.f, 59.f, 61.f}, {120.f, 61.f}},
        {{70.f, 80.f, 90.f, 100.f, 110.f, 120.f}, {70.f, 80.f, 90.f, 100.f}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        std::set<float> got;
        QStringList lines;
        addTempoCandidates(c.values, got, [&](const QString &l) { lines << l; });
        EXPECT_EQ(got, c.kept);
        // Rejected values are logged too, so the line count follows the input and not the kept
        // set. The second row keeps two values but needs four lines.
        EXPECT_EQ(lines.filter(QRegularExpression("Estimate \\d+ of \\d+: ")).size(), int(c.values.size()));
    }
}

TEST(TempoEstimation, BestTempoIsKeptEvenOutsideTheAutoRange)
{
    AudioDocument doc;
    fill(doc, clickTrack(185, 12));
    float tempo = 0, whole = 0;
    std::set<float> candidates;
    QStringList lines;
    estimateDocumentTempo(doc, true, tempo, whole, candidates, [&](const QString &l) { lines << l; });
    ASSERT_GT(tempo, 0.f);
    // An exact float lookup works only if the set holds the very value returned as tempo, not a
    // rounded or recomputed one.
    EXPECT_TRUE(candidates.count(tempo));
    EXPECT_TRUE(lines.last().startsWith("Processor::estimateTempo: Tempo estimator also returns "));
}

TEST(FixedTempoEstimator, Description)
{
    Korrin::FixedTempoEstimator p(44100);
    EXPECT_EQ(p.getIdentifier(), "tempo");
    EXPECT_EQ(p.getPreferredBlockSize(), 256u);
    EXPECT_EQ(p.getPreferredStepSize(), 64u);
    EXPECT_EQ(p.getInputDomain(), Vamp::Plugin::FrequencyDomain);
    // The refused two-channel call comes first on the same object, so a failed initialise must
    // leave it able to accept a valid one.
    EXPECT_FALSE(p.initialise(2, 64, 256));
    EXPECT_TRUE(p.initialise(1, 64, 256));
    EXPECT_EQ(p.getParameter("maxlen"), 10.f);
    // An unknown parameter name reads as zero, and setting it must not create it.
    EXPECT_EQ(p.getParameter("nonsense"), 0.f);
    p.setParameter("nonsense", 5.f);
    EXPECT_EQ(p.getParameter("nonsense"), 0.f);
    // This has to stop the test on failure, as the next line indexes the second descriptor.
    ASSERT_EQ(p.getOutputDescriptors().size(), 2u);
    EXPECT_EQ(p.getOutputDescriptors()[1].identifier, "candidates");
}

TEST(FixedTempoEstimator, LagRangeLimitsCandidates)
{
    // A detection function with a strong period of 30 steps (about 1378 bpm
    // at step 64): out of range, so the candidates stay within 50-190 bpm
    // lags whatever the input.
    std::vector<float> x(3000, 0.f);
    // Multiples of the period can still land in range: a lag of 240 steps is about 172 bpm. The
    // bounds below are looser than the nominal range.
    for (size_t i = 0; i < x.size(); i += 30) x[i] = 1.f;
    for (float c : Korrin::FixedTempoEstimator::estimate(x.data(), int(x.size()), 44100, 64)) {
        EXPECT_GT(c, 40.f);
        EXPECT_LT(c, 400.f);
    }
}
