/*
 * Builds test signals and measures how far processed audio departs from a reference: smeared
 * clicks, spectral distance, a wandering stereo image and the purity or pitch of a tone. Click
 * measures work on the samples, while the spectral distance and the stereo measure take their
 * spectra from powerFrames. For the distance, bestLag gives a first alignment from the mono mixes,
 * and a Comparison is then tried at many lags around it. That object caches spectra between lags;
 * otherwise the one thing kept between calls is the constant window in powerFrames.
 */
#include "StretchMeasures.h"

#include "SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

namespace testutil {

namespace {

const double kPi = 3.14159265358979323846;
// Must stay a power of two for fftInPlace. At 48000 Hz a bin is about 23.4 Hz wide.
const std::size_t kFrame = 2048;
// A quarter of a frame, so neighbouring frames share three quarters of their samples.
const std::size_t kHop = 512;

// Rounds to the nearest sample: 2 ms at 44100 Hz is 88.2, giving 88.
std::size_t ms(double millis, double sampleRate) { return std::size_t(std::lround(millis * sampleRate / 1000.0)); }

// Sums over [from, to), cut at the end of x; an empty or reversed range gives 0.
double energy(const std::vector<float> &x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
    return e;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values, and an empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Power spectra (bins 0..kFrame/2) of Hann frames x[from + k*kHop ...], for
// frames that fit within `to`; a signal shorter than a frame is zero-padded.
std::vector<std::vector<double>> powerFrames(const std::vector<float> &x, std::size_t from, std::size_t to)
{
    static const std::vector<double> window = [] {
        std::vector<double> w(kFrame);
        for (std::size_t i = 0; i < kFrame; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(kFrame));
        return w;
    }();
    to = std::min(to, x.size());
    std::vector<std::size_t> starts;
    // The first frame is accepted at any length, later ones only when they fit whole: 3000 samples
    // give starts 0 and 512, since 1024 + 2048 passes the end. No frames result when from is at or
    // past to.
    for (std::size_t start = from; start < to && (starts.empty() || start + kFrame <= to); start += kHop) {
        starts.push_back(start);
    }
    const auto sample = [&](std::size_t start, std::size_t i) {
        return start + i < to ? window[i] * double(x[start + i]) : 0.0;
    };
    std::vector<std::vector<double>> frames(starts.size(), std::vector<double>(kFrame / 2 + 1));
    std::vector<std::complex<double>> buf(kFrame);
    // Two real frames per transform, one as the real part and one as the
    // imaginary: the transform dominates the measures' time.
    for (std::size_t f = 0; f < starts.size(); f += 2) {
        const bool pair = f + 1 < starts.size();
        for (std::size_t i = 0; i < kFrame; ++i) {
            buf[i] = {sample(starts[f], i), pair ? sample(starts[f + 1], i) : 0.0};
        }
        fftInPlace(buf);
        for (std::size_t k = 0; k <= kFrame / 2; ++k) {
            // The transform of a real signal equals its own mirrored conjugate, so the sum with
            // the mirror isolates the first frame and the difference the second. The second also
            // carries a factor i, which has magnitude 1 and drops out of the power. The modulo
            // maps bin 0 onto itself.
            const std::complex<double> z = buf[k], mirror = std::conj(buf[(kFrame - k) % kFrame]);
            frames[f][k] = std::norm(0.5 * (z + mirror));
            if (pair) frames[f + 1][k] = std::norm(0.5 * (z - mirror));
        }
    }
    return frames;
}

}

std::vector<float> clickTrain(double sampleRate, double seconds, double perSecond, double amplitude)
{
    std::vector<float> out(std::size_t(std::lround(seconds * sampleRate)), 0.f);
    const int count = clickTrainCount(seconds, perSecond);
    for (int k = 0; k < count; ++k) {
        // Clicks sit in the middle of their intervals, away from the signal's ends: at 4 per
        // second and 48000 Hz they fall on samples 6000, 18000 and so on.
        const auto at = std::size_t(std::lround((k + 0.5) / perSecond * sampleRate));
        if (at < out.size()) out[at] = float(amplitude);
    }
    return out;
}

// The small offset rescues products that land just under a whole number: 0.29 * 100 is
// 28.999999999999996 in doubles and should count as 29.
int clickTrainCount(double seconds, double perSecond) { return int(std::floor(seconds * perSecond + 1e-9)); }

std::vector<float> logSweep(double f0, double f1, double seconds, double sampleRate, double amplitude)
{
    const auto n = std::size_t(std::lround(seconds * sampleRate));
    // k is a divisor in the phase, so f0 and f1 must differ, and both must be positive.
    const double k = std::log(f1 / f0);
    // Ramps of 10 ms, 480 samples at 48000 Hz, start and end the sweep at zero so that its edges
    // add no click of their own.
    const auto fade = std::max<std::size_t>(1, ms(10, sampleRate));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / sampleRate;
        // Phase is the integral of f0 * exp(k t / T).
        const double phase = 2.0 * kPi * f0 * seconds / k * (std::exp(k * t / seconds) - 1.0);
        double g = amplitude;
        if (i < fade) g *= double(i) / double(fade);
        if (n - 1 - i < fade) g *= double(n - 1 - i) / double(fade);
        out[i] = float(g * std::sin(phase));
    }
    return out;
}

// Mixes a mono part into the stereo buffer with both a level and a time difference between the
// ears. It adds to what is there, so several parts can be layered by repeated calls.
void addPanned(std::vector<float> &stereo, const std::vector<float> &part, double pan, double gain, double sampleRate)
{
    // Maps pan -1..1 to an angle of 0..pi/2. The squares of the two gains then add up to gain
    // squared at any position: -1 is left only, 0 gives both sides about 0.707, and 1 is right
    // only.
    const double angle = (pan + 1.0) * kPi / 4.0;
    const double gl = gain * std::cos(angle), gr = gain * std::sin(angle);
    // The far side lags by up to 0.6 ms: pan 0.5 at 48000 Hz gives 14.4, rounded to 14 samples.
    const auto delay = std::size_t(std::lround(std::fabs(pan) * 0.0006 * sampleRate));
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        // Until the delay has passed, far is set to frames. pannedTones passes parts of exactly
        // that length, so the index lies past the part and reads as silence.
        const std::size_t near = i, far = i >= delay ? i - delay : frames;
        const float l = pan <= 0 ? (near < part.size() ? part[near] : 0.f) : (far < part.size() ? part[far] : 0.f);
        const float r = pan > 0 ? (near < part.size() ? part[near] : 0.f) : (far < part.size() ? part[far] : 0.f);
        stereo[2 * i] += float(gl * l);
        stereo[2 * i + 1] += float(gr * r);
    }
}

std::vector<float> pannedTones(double sampleRate, double seconds)
{
    const double hz[] = {80, 130, 260, 520, 1040, 2100, 4200, 8300, 12000};
    const double pans[] = {-0.6, 0.4, -0.3, 0.7, -0.5, 0.2, -0.7, 0.5, -0.2};
    const auto frames = std::size_t(std::lround(seconds * sampleRate));
    std::vector<float> stereo(frames * 2, 0.f);
    for (int v = 0; v < 9; ++v) {
        std::vector<float> part(frames);
        double phase = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = double(i) / sampleRate;
            // Vibrato and a new attack every 0.5 s, offset per source.
            const double inNote = std::fmod(t + 0.07 * v, 0.5);
            // A 10 ms rise, then a decay towards half level: 0.1 s into a note the envelope is
            // about 0.68.
            const double env = std::min(1.0, inNote / 0.01) * (0.5 + 0.5 * std::exp(-inNote / 0.1));
            // The frequency swings by 20 cents either way, so the phase has to be accumulated;
            // computing it from t alone would not follow the changing frequency. The vibrato rates
            // run from 4.5 to 6.9 Hz, different for each source.
            phase += 2 * kPi * hz[v] * std::pow(2.0, 20.0 / 1200.0 * std::sin(2 * kPi * (4.5 + 0.3 * v) * t)) / sampleRate;
            part[i] = float(env * std::sin(phase));
        }
        // Nine sources at a gain of 0.09 cannot add up to more than 0.81, which leaves headroom
        // below full scale.
        addPanned(stereo, part, pans[v], 0.09, sampleRate);
    }
    return stereo;
}

std::vector<float> interleave(const std::vector<float> &left, const std::vector<float> &right)
{
    if (left.size() != right.size()) throw std::invalid_argument("interleave: channels differ in length");
    std::vector<float> out(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

std::vector<float> mixDown(const std::vector<float> &interleaved, std::size_t channels)
{
    if (channels == 0) return {};
    // Integer division drops an incomplete last frame.
    std::vector<float> out(interleaved.size() / channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double s = 0.0;
        for (std::size_t c = 0; c < channels; ++c) s += interleaved[i * channels + c];
        out[i] = float(s / double(channels));
    }
    return out;
}

// Finds clicks as peaks of a short RMS envelope, then measures on the samples how far each one's
// energy spreads and how much of it comes early. peaks counts every accepted envelope peak, while
// clicks counts those clear enough of louder neighbours to be measured.
ClickMeasures measureClicks(const std::vector<float> &x, double sampleRate, int expectedClicks)
{
    ClickMeasures m;
    // Set before the early returns, so input that is too short or silent reports all expected
    // clicks as missing.
    m.countError = -expectedClicks;
    const std::size_t n = x.size();
    const std::size_t box = std::max<std::size_t>(1, ms(1, sampleRate));
    if (n < box) return m;

    // 1 ms RMS envelope; env[i] covers x[i .. i+box).
    std::vector<double> prefix(n + 1, 0.0);
    // With running sums, the energy of any box is one subtraction, whatever its length.
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + double(x[i]) * x[i];
    std::vector<double> env(n - box + 1);
    for (std::size_t i = 0; i < env.size(); ++i) env[i] = std::sqrt(std::max(0.0, prefix[i + box] - prefix[i]) / double(box));
    const double top = *std::max_element(env.begin(), env.end());
    if (top <= 0.0) return m;

    // Local maxima above 30 % of the loudest; on a plateau, its first sample.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < env.size(); ++i) {
        if (env[i] < 0.3 * top) continue;
        const bool rises = i == 0 || env[i] > env[i - 1];
        const bool holds = i + 1 == env.size() || env[i] >= env[i + 1];
        if (rises && holds) candidates.push_back(i);
    }
    // At least 30 ms apart: the louder ones claim their neighbourhood first.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) { return env[a] > env[b]; });
    const std::size_t apart = ms(30, sampleRate);
    std::set<std::size_t> peaks;
    for (std::size_t c : candidates) {
        // The set is ordered by position, so checking the nearest accepted peak on either side is
        // enough.
        const auto next = peaks.lower_bound(c);
        if (next != peaks.end() && *next - c < apart) continue;
        if (next != peaks.begin() && c - *std::prev(next) < apart) continue;
        peaks.insert(c);
    }
    m.peaks = int(peaks.size());
    m.countError = m.peaks - expectedClicks;

    const std::size_t w40 = ms(40, sampleRate), w2 = ms(2, sampleRate);
    std::vector<double> spreads, preEchoes;
    for (std::size_t p : peaks) {
        const std::size_t lo = p > w40 ? p - w40 : 0;
        const std::size_t hi = std::min(env.size(), p + w40 + 1);
        // Peaks need only be 30 ms apart, but the measuring window reaches 40 ms each way. A peak
        // with a louder envelope inside that window is left out of the measures, though it stays
        // in peaks, because the neighbour's energy would swamp its own.
        if (*std::max_element(env.begin() + std::ptrdiff_t(lo), env.begin() + std::ptrdiff_t(hi)) > env[p]) continue;
        std::size_t peak = p;
        // The envelope starts to rise up to a box before the click itself. With a box of 48, a
        // lone click at sample 1000 gives a plateau from 953, and this search finds the 1000. p +
        // box stays within n because env has n - box + 1 entries.
        for (std::size_t i = p; i < p + box; ++i) {
            if (std::fabs(x[i]) > std::fabs(x[peak])) peak = i;
        }
        m.peakAt.push_back(peak);

        const std::size_t from = peak > w40 ? peak - w40 : 0;
        const std::size_t to = std::min(n, peak + w40 + 1);
        const double total = energy(x, from, to);
        double acc = 0.0;
        std::size_t t10 = from, t90 = from;
        bool seen10 = false;
        for (std::size_t i = from; i < to; ++i) {
            acc += double(x[i]) * x[i];
            // t10 and t90 are the first samples where the running energy reaches a tenth and nine
            // tenths of the total.
            if (!seen10 && acc >= 0.1 * total) {
                t10 = i;
                seen10 = true;
            }
            if (acc >= 0.9 * total) {
                t90 = i;
                break;
            }
        }
        // Both ends are included, so a click of one sample has a spread of one sample, about 0.02
        // ms at 48000 Hz.
        spreads.push_back(double(t90 - t10 + 1) / sampleRate * 1000.0);

        // Stops 2 ms short of the peak so that the click's own rise does not count as pre-echo.
        const double before = energy(x, from, peak > w2 ? peak - w2 : 0);
        const double after = energy(x, peak > w2 ? peak - w2 : 0, to);
        // Without energy on both sides the ratio has no usable logarithm, so the floor stands in;
        // it also limits very small ratios.
        preEchoes.push_back(before > 0.0 && after > 0.0
                                ? std::max(kPreEchoFloorDb, 10.0 * std::log10(before / after))
                                : kPreEchoFloorDb);
    }
    m.clicks = int(m.peakAt.size());
    // Medians keep one badly damaged click from deciding the result.
    m.spreadMs = median(spreads);
    m.preEchoDb = median(preEchoes);
    return m;
}

// Finds the lag at which b best matches a by cross-correlation; a positive result means b runs
// later. The transform makes the cost nearly independent of maxLag.
long bestLag(const std::vector<float> &a, const std::vector<float> &b, long maxLag)
{
    if (a.empty() || b.empty()) return 0;
    std::size_t size = 1;
    while (size < a.size() + b.size()) size <<= 1;
    std::vector<std::complex<double>> fa(size), fb(size);
    for (std::size_t i = 0; i < a.size(); ++i) fa[i] = a[i];
    for (std::size_t i = 0; i < b.size(); ++i) fb[i] = b[i];
    fftInPlace(fa);
    fftInPlace(fb);
    // Correlation r[lag] = sum a[i] b[i + lag]: the inverse transform of
    // conj(A) B, taken as the conjugate of a forward transform.
    for (std::size_t k = 0; k < size; ++k) fa[k] = std::conj(std::conj(fa[k]) * fb[k]);
    fftInPlace(fa);
    long best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        // At such a lag the signals do not overlap at all.
        if (lag >= long(b.size()) || -lag >= long(a.size())) continue;
        // Negative lags sit at the top of the circular result: with size 16, lag -3 is read at
        // index 13. The values are unscaled, which does not matter for finding the largest.
        const double r = fa[std::size_t((lag % long(size) + long(size)) % long(size))].real();
        // A tie keeps the lower lag, since the loop runs upwards.
        if (r > bestValue) {
            bestValue = r;
            best = lag;
        }
    }
    return best;
}

namespace {

// One channel's frames as the distance sees them: the dB level of each bin
// of the band (unfloored), and the loudest bin of the whole frame.
struct Levels {
    // Indexed by frame, then by bin counted from the bottom of the band.
    std::vector<std::vector<double>> db;
    std::vector<double> topDb;
};

// Zero power becomes minus infinity, which the comparison later raises to its floor.
double dbOf(double p) { return p > 0.0 ? 10.0 * std::log10(p) : -std::numeric_limits<double>::infinity(); }

// Two signals split into channels, ready to be compared at any lag. At a lag
// one signal leads (a at lags from 0 up, b below) and the overlap starts at
// its first sample, so the leading signal's frames are always the first of
// those from its start: they are worked out once, when first needed.
class Comparison
{
public:
    Comparison(const std::vector<float> &a, const std::vector<float> &b, double sampleRate, std::size_t channels)
        : m_binLo(std::size_t(std::ceil(40.0 * double(kFrame) / sampleRate))),
          m_binHi(std::min(kFrame / 2, std::size_t(std::floor(16000.0 * double(kFrame) / sampleRate))))
    {
        // At 48000 Hz the band from 40 to 16000 Hz is bins 2 to 682; at low rates the upper end is
        // cut to the last bin of the frame.
        for (std::size_t c = 0; c < channels; ++c) {
            m_signals[0].push_back(channel(a, channels, c));
            m_signals[1].push_back(channel(b, channels, c));
        }
    }

    // a[i] against b[i + lag].
    SpectralDistance at(long lag)
    {
        SpectralDistance d;
        d.lag = lag;
        // At lag 100, a is read from its start and b from sample 100; at lag -100 the roles are
        // exchanged.
        const int lead = lag >= 0 ? 0 : 1;
        const auto &leader = m_signals[lead], &follower = m_signals[1 - lead];
        if (leader.empty()) return d;
        const auto shift = std::size_t(std::labs(lag));
        // A leader of 1000 samples and a follower of 900 at shift 100 overlap by min(1000, 800) =
        // 800.
        const long overlapLong = std::min(long(leader[0].size()), long(follower[0].size()) - long(shift));
        // The result still has frames = 0, which is how the lag search recognises a lag without
        // overlap.
        if (overlapLong <= 0) return d;
        const auto overlap = std::size_t(overlapLong);

        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t c = 0; c < leader.size(); ++c) {
            // An overlap shorter than a frame is one zero-padded frame, which
            // is not among the leader's frames from its start.
            Levels own;
            const Levels *first = &own;
            std::size_t frames = 1;
            if (overlap >= kFrame) {
                first = &fromStart(lead, c);
                // Has to match the number of frames powerFrames makes for the follower, as both
                // are indexed by f: an overlap of 4096 gives 2048 / 512 + 1 = 5.
                frames = (overlap - kFrame) / kHop + 1;
            } else {
                own = levels(leader[c], 0, overlap);
            }
            const Levels second = levels(follower[c], shift, shift + overlap);
            double top = -std::numeric_limits<double>::infinity();
            // Taken over the compared frames alone, since the cached leader may hold more than the
            // overlap uses.
            for (std::size_t f = 0; f < frames; ++f) top = std::max({top, first->topDb[f], second.topDb[f]});
            // Both signals are silent in this channel; going on would subtract infinities.
            if (!std::isfinite(top)) continue;
            // One floor for both signals, 60 dB under the louder one's strongest bin, so that
            // differences in faint residue do not count.
            const double floorDb = top - 60.0;
            for (std::size_t f = 0; f < frames; ++f) {
                const std::vector<double> &x = first->db[f], &y = second.db[f];
                double sq = 0.0;
                bool sounds = false;
                for (std::size_t k = 0; k < x.size(); ++k) {
                    const double lx = std::max(floorDb, x[k]), ly = std::max(floorDb, y[k]);
                    sounds |= lx > floorDb || ly > floorDb;
                    sq += (lx - ly) * (lx - ly);
                }
                // A frame at the floor throughout has distance zero and would pull the average
                // down, so it is left out.
                if (!sounds) continue;
                // The RMS of the level differences over the band. A plain gain of 6 dB counts as a
                // distance of 6 where the bins lie well above the floor, because levels are not
                // matched first.
                sum += std::sqrt(sq / double(x.size()));
                ++count;
            }
        }
        // Frames are summed over the channels, so stereo can count twice as many as mono.
        d.frames = count;
        d.db = count ? sum / double(count) : 0.0;
        return d;
    }

private:
    Levels levels(const std::vector<float> &x, std::size_t from, std::size_t to) const
    {
        Levels l;
        for (const auto &p : powerFrames(x, from, to)) {
            l.topDb.push_back(dbOf(*std::max_element(p.begin(), p.end())));
            std::vector<double> band(m_binHi - m_binLo + 1);
            for (std::size_t k = m_binLo; k <= m_binHi; ++k) band[k - m_binLo] = dbOf(p[k]);
            l.db.push_back(std::move(band));
        }
        return l;
    }

    const Levels &fromStart(int which, std::size_t c)
    {
        auto &cache = m_fromStart[which];
        // Fills the cache for all channels at once and leaves it alone afterwards, so references
        // handed out earlier stay valid.
        if (cache.empty()) {
            for (const auto &x : m_signals[which]) cache.push_back(levels(x, 0, x.size()));
        }
        return cache[c];
    }

    std::size_t m_binLo, m_binHi;
    std::vector<std::vector<float>> m_signals[2];
    std::vector<Levels> m_fromStart[2];
};

}

SpectralDistance logSpectralDistanceAt(const std::vector<float> &a, const std::vector<float> &b, double sampleRate,
                                       std::size_t channels, long lag)
{
    if (channels == 0) return {};
    return Comparison(a, b, sampleRate, channels).at(lag);
}

SpectralDistance logSpectralDistance(const std::vector<float> &a, const std::vector<float> &b, double sampleRate,
                                     std::size_t channels, double maxLagSeconds)
{
    if (channels == 0) return {};
    const long start = bestLag(mixDown(a, channels), mixDown(b, channels), std::lround(maxLagSeconds * sampleRate));
    // The correlation peak is only a first guess: a stretch moves the
    // phases, and on voiced sound the peaks a period apart are nearly as
    // high, so it can be a few ms off where the spectra match best; on
    // music with a strong low line it can be a beat of that line off. So
    // search around it, and around no lag at all (a round trip is meant to
    // come back in place), for the lag of least distance, coarse to fine.
    Comparison comparison(a, b, sampleRate, channels);
    // Limits the search, in samples, to either side of a guess.
    const long reach = std::lround(kLagSearchSeconds * sampleRate);
    SpectralDistance best; // as at(start) where nothing overlaps
    best.lag = start;
    auto searchAround = [&](long guess) {
        SpectralDistance near = comparison.at(guess);
        long centre = guess, span = reach, coarser = 0;
        // The first pass covers the full reach in steps of 32. Each later pass covers one previous
        // step either side of the best lag so far: a best of 64 is followed by 32 to 96 in steps
        // of 8.
        for (const long step : {32L, 8L, 2L, 1L}) {
            for (long lag = centre - span; lag <= centre + span; lag += step) {
                // The centre and the lags on the coarser grid were handled by the pass before; in
                // that example 32, 64 and 96 are skipped.
                const bool seen = lag == centre || (coarser && (lag - centre) % coarser == 0);
                if (seen || std::labs(lag - guess) > reach) continue;
                const SpectralDistance d = comparison.at(lag);
                // A lag without overlap has db 0 and would look like a perfect match, so frames is
                // checked first.
                if (d.frames > 0 && (near.frames == 0 || d.db < near.db)) near = d;
            }
            centre = near.lag;
            span = coarser = step;
        }
        if (near.frames > 0 && (best.frames == 0 || near.db < best.db)) best = near;
    };
    searchAround(start);
    // When start is within reach of zero, the first search already covers that area.
    if (std::labs(start) > reach) searchAround(0);
    return best;
}

// In each octave band, takes the left to right level difference frame by frame and its standard
// deviation over time, then averages the bands. A source held at a fixed position scores near 0
// wherever it is panned; an image that wanders scores higher.
double imageInstabilityDb(const std::vector<float> &left, const std::vector<float> &right, double sampleRate)
{
    // A common length gives both sides the same number of frames, which the loops below rely on.
    const std::size_t n = std::min(left.size(), right.size());
    const auto fl = powerFrames(left, 0, n);
    const auto fr = powerFrames(right, 0, n);
    double sum = 0.0;
    int bands = 0;
    for (double centre = 62.5; centre <= 16000.0 * 1.01; centre *= 2.0) {
        // A band reaches half an octave either side of its centre: 62.5 Hz covers about 44 to 88
        // Hz, which is bins 2 to 3 at 48000 Hz.
        const auto lo = std::size_t(std::ceil(centre / std::sqrt(2.0) * double(kFrame) / sampleRate));
        const auto hi = std::min(kFrame / 2, std::size_t(std::floor(centre * std::sqrt(2.0) * double(kFrame) / sampleRate)));
        // At low sample rates the upper bands hold no bins.
        if (hi < lo) continue;
        std::vector<double> el(fl.size()), er(fl.size());
        double loudest = 0.0;
        for (std::size_t f = 0; f < fl.size(); ++f) {
            for (std::size_t k = lo; k <= hi; ++k) {
                el[f] += fl[f][k];
                er[f] += fr[f][k];
            }
            loudest = std::max(loudest, el[f] + er[f]);
        }
        std::vector<double> ild;
        for (std::size_t f = 0; f < fl.size(); ++f) {
            // A silent side has no level ratio, and frames 40 dB below the band's loudest would
            // add mostly noise.
            if (el[f] <= 0.0 || er[f] <= 0.0 || el[f] + er[f] < loudest * 1e-4) continue;
            ild.push_back(10.0 * std::log10(el[f] / er[f]));
        }
        // Fewer than 8 usable frames say little about variation. Reaching 8 takes at least 2048 +
        // 7 * 512 = 5632 samples.
        if (ild.size() < 8) continue;
        double mean = 0.0;
        for (double v : ild) mean += v;
        mean /= double(ild.size());
        double var = 0.0;
        for (double v : ild) var += (v - mean) * (v - mean);
        sum += std::sqrt(var / double(ild.size()));
        ++bands;
    }
    // Not a number tells a signal with nothing to measure apart from a perfectly steady one, which
    // gives 0.
    return bands ? sum / bands : std::numeric_limits<double>::quiet_NaN();
}

double imageInstabilityDb(const std::vector<float> &stereoInterleaved, double sampleRate)
{
    return imageInstabilityDb(channel(stereoInterleaved, 2, 0), channel(stereoInterleaved, 2, 1), sampleRate);
}

std::vector<float> steadyPart(const std::vector<float> &x)
{
    // Keeps the middle half, samples 250 to 749 of 1000, so that onsets and endings do not affect
    // the tone measures.
    return std::vector<float>(x.begin() + std::ptrdiff_t(x.size() / 4), x.begin() + std::ptrdiff_t(3 * x.size() / 4));
}

double sinePurityDb(const std::vector<float> &x, double sampleRate, double freq)
{
    const auto mid = steadyPart(x);
    return purityDb(mid.data(), mid.size(), sampleRate, freq, 30.0);
}

double peakNear(const std::vector<float> &x, double sampleRate, double expected)
{
    const auto mid = steadyPart(x);
    const double fifth = std::pow(2.0, 7.0 / 12.0);
    // Searching a fifth either side, about 294 to 659 Hz for 440, keeps octave errors and
    // harmonics out of range.
    return peakFrequency(mid.data(), mid.size(), sampleRate, expected / fifth, expected * fifth);
}

}
