// tessaly-stretch: the time-stretcher without the window, for scripts,
// servers and batch jobs.
#include "AudioDocument.h"
#include "Batch.h"
#include "Play.h"
#include "Render.h"
#include "StretcherOptions.h"
#include "TempoEstimation.h"

#include "tessaly/TessalyStretcher.h"
#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/PrintableText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <set>

#include <unistd.h>

using Tessaly::TessalyStretcher;
using namespace Vantor;

namespace {

// Names and messages that carry bytes of a file or a file name, made safe
// for the terminal.
std::string shown(const QString &text)
{
    // Returns a new string, so callers use `shown(x).c_str()` directly inside the printf call: the
    // temporary lives until that full expression ends, and a pointer kept beyond it would dangle.
    return brindlewick::printableText(text.toStdString());
}

// Exit statuses: 2 when the command line itself cannot be accepted, 1 when an accepted command
// fails at its work. A batch returns 1 as soon as one of its files failed.
const int kUsageError = 2;
const int kFailure = 1;

// Thrown while options are read and caught by batch(), play() and run(), which print the message
// and return kUsageError. One that escaped them would reach main() as a plain exception and come
// out as status 1.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Parses an option value that must be above zero; `what` is the option's name for the message.
// Ratios, durations and tempos come through here because they are later divided by or multiplied
// together.
double positiveNumber(const QString &text, const char *what)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0.0) {
        // Both values go into one arg() call, so a "%1" typed by the user stays text and is not
        // filled in by a second pass.
        throw UsageError(QString("%1 must be a number greater than 0 (got \"%2\")")
                             .arg(what, text).toStdString());
    }
    return v;
}

// As positiveNumber(), but zero and negative values pass: --pitch and --cents lower the pitch with
// them.
double finiteNumber(const QString &text, const char *what)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        throw UsageError(QString("%1 must be a number (got \"%2\")").arg(what, text).toStdString());
    }
    return v;
}

// Redraws one line on standard error with a carriage return. The destructor ends that line too, so
// an exception on its way out does not leave the cursor behind the bar.
class ProgressBar
{
public:
    explicit ProgressBar(bool enabled) : m_enabled(enabled) {}
    ~ProgressBar() { finish(); }

    // Takes the finished part as 0 to 1. The result is true on every path; run() passes it back to
    // renderFile() as the callback's answer.
    bool update(double fraction)
    {
        // Short renders finish before a bar would say anything.
        if (!m_enabled || std::chrono::steady_clock::now() - m_start < std::chrono::milliseconds(500)) {
            return true;
        }
        const int percent = int(fraction * 100.0);
        // Redraws only when the whole percentage changes, however often the renderer reports.
        // m_last starts at -1 so that 0% counts as a change.
        if (percent == m_last) return true;
        m_last = percent;
        const int width = 40;
        // Integer division rounds down: 37% gives 37 * 40 / 100 = 14 signs and 26 blanks. The
        // precision in `%.*s` cuts the literal to 14 characters and `%*s` pads an empty string to
        // 26, so the literal must be at least `width` long.
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                     "########################################", width - filled, "", percent);
        std::fflush(stderr);
        m_shown = true;
        return true;
    }

    void finish()
    {
        // Clearing m_shown makes a second call do nothing, so run() can finish the bar before
        // printing and the destructor can still call this. Without a drawn bar no stray newline
        // appears.
        if (m_shown) std::fputc('\n', stderr);
        m_shown = false;
    }

private:
    bool m_enabled;
    // The half-second delay in update() counts from construction, so the bar should be created
    // right before the work it measures.
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_shown = false;
    int m_last = -1;
};

// The options after checking. An empty timeRatio, duration or verbosity means the option was not
// given, and so does a formantScale of 0. After readSettings() at most one of timeRatio and
// duration is set.
struct Settings
{
    std::optional<double> timeRatio;
    std::optional<double> duration;
    double pitchScale = 1.0;
    double formantScale = 0.0;
    StretchSettings stretch;
    bool realTime = false;
    bool quiet = false;
    std::optional<int> verbosity;
};

// Checks and converts the options that rendering, batch and playback share; throws UsageError at
// the first bad one. Options that make no sense in one mode are refused by that mode afterwards.
Settings readSettings(const QCommandLineParser &p)
{
    Settings s;
    // Counted because --time, --speed and --tempo all write timeRatio: the field alone could not
    // show that two of them were given.
    int timeOptions = 0;
    if (p.isSet("time")) {
        s.timeRatio = positiveNumber(p.value("time"), "--time");
        ++timeOptions;
    }
    if (p.isSet("speed")) {
        // Speed is the inverse of duration: --speed 0.8 gives 1 / 0.8 = 1.25, a quarter longer.
        s.timeRatio = 1.0 / positiveNumber(p.value("speed"), "--speed");
        ++timeOptions;
    }
    if (p.isSet("duration")) {
        s.duration = positiveNumber(p.value("duration"), "--duration");
        ++timeOptions;
    }
    if (p.isSet("tempo")) {
        // "100" splits into one part and "1:2:3" into three, both refused here. "100:" does give
        // two parts, but the empty one fails in positiveNumber().
        const QStringList parts = p.value("tempo").split(':');
        if (parts.size() != 2) throw UsageError("--tempo takes FROM:TO in beats per minute, for example 100:120");
        // A higher target tempo shortens the audio: 92:100 gives 92 / 100 = 0.92 of the duration.
        s.timeRatio = positiveNumber(parts[0], "--tempo FROM") / positiveNumber(parts[1], "--tempo TO");
        ++timeOptions;
    }
    if (timeOptions > 1) throw UsageError("give only one of --time, --speed, --duration and --tempo");

    // Semitones and cents add up before the conversion, and --frequency then multiplies the
    // result. For example, --pitch -2 --cents 50 is -1.5 semitones, a scale of 2^(-1.5 / 12),
    // about 0.917.
    double semitones = 0.0;
    if (p.isSet("pitch")) semitones += finiteNumber(p.value("pitch"), "--pitch");
    if (p.isSet("cents")) semitones += finiteNumber(p.value("cents"), "--cents") / 100.0;
    s.pitchScale = std::pow(2.0, semitones / 12.0);
    if (p.isSet("frequency")) s.pitchScale *= positiveNumber(p.value("frequency"), "--frequency");
    // Finite inputs can still leave the range of a double: 20000 semitones overflow to infinity
    // and -20000 underflow to 0.
    if (!std::isfinite(s.pitchScale) || s.pitchScale <= 0.0) throw UsageError("the pitch change is out of range");

    s.stretch.formantPreserved = p.isSet("formant");
    if (p.isSet("formant-scale")) s.formantScale = positiveNumber(p.value("formant-scale"), "--formant-scale");

    // The parser supplies "finer" when the option is absent, so the last branch is reached only by
    // a value the user typed. The comparison is case-sensitive.
    const QString engine = p.value("engine");
    if (engine == "finer") s.stretch.finer = true;
    else if (engine == "faster") s.stretch.finer = false;
    else throw UsageError(QString("--engine must be finer or faster (got \"%1\")").arg(engine).toStdString());
    // Must follow the engine choice above, which decides `finer`.
    if (s.formantScale > 0.0 && !s.stretch.finer) throw UsageError("--formant-scale needs --engine finer");

    // Without --crisp the default inside StretchSettings stands.
    if (p.isSet("crisp")) {
        bool ok = false;
        const int c = p.value("crisp").toInt(&ok);
        if (!ok || c < 0 || c > 6) {
            throw UsageError(QString("--crisp must be a whole number from 0 to 6 (got \"%1\")")
                                 .arg(p.value("crisp")).toStdString());
        }
        s.stretch.crispness = c;
    }
    s.stretch.channelsTogether = p.isSet("centre-focus");
    s.realTime = p.isSet("realtime");
    s.quiet = p.isSet("quiet");
    if (p.isSet("verbose")) {
        bool ok = false;
        const int v = p.value("verbose").toInt(&ok);
        if (!ok || v < 0 || v > 3) throw UsageError("--verbose must be 0, 1, 2 or 3");
        s.verbosity = v;
    }
    return s;
}

// Prints the result on standard output and errors on standard error, so a script can capture the
// tempo alone.
int estimateTempo(const QCommandLineParser &p)
{
    const QStringList args = p.positionalArguments();
    if (args.size() != 1) {
        std::fprintf(stderr, "tessaly-stretch: --estimate-tempo needs one INPUT file\n");
        return kUsageError;
    }
    AudioDocument doc;
    try {
        loadDocument(args[0], doc);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tessaly-stretch: cannot read %s: %s\n", shown(args[0]).c_str(), e.what());
        return kFailure;
    }
    float tempo = 0.f, whole = 0.f;
    // A std::set keeps the candidates unique and in ascending order, so the printed list is sorted
    // by tempo, not by likelihood.
    std::set<float> candidates;
    estimateDocumentTempo(doc, true, tempo, whole, candidates);
    // Finding no beat is an answer and not a failure: the status is 0, and scripts must look at
    // the text.
    if (tempo <= 0.f) {
        std::printf("No tempo found (too little audio or no regular beat)\n");
        return 0;
    }
    std::printf("Tempo: %.1f bpm\n", double(tempo));
    std::printf("Candidates:");
    for (float c : candidates) std::printf(" %.1f", double(c));
    std::printf("\n");
    return 0;
}

int batch(const QCommandLineParser &p)
{
    if (!p.positionalArguments().isEmpty() || !p.isSet("out")) {
        std::fprintf(stderr, "tessaly-stretch: --batch FOLDER needs --out DIR and no other files\n");
        return kUsageError;
    }
    Settings s;
    BatchAdjustment adjustment;
    // Stays 0 when --jobs is absent, leaving the number of parallel files to runBatch().
    int jobs = 0;
    try {
        s = readSettings(p);
        if (s.duration) throw UsageError("--duration does not apply to a batch");
        if (s.realTime) throw UsageError("--realtime does not apply to a batch");
        if (p.isSet("target-tempo")) {
            // Both would set the ratio. Testing timeRatio covers --time, --speed and --tempo;
            // --duration was already refused above.
            if (s.timeRatio) throw UsageError("give either --target-tempo or a time option");
            adjustment.targetTempo = positiveNumber(p.value("target-tempo"), "--target-tempo");
        }
        // An absent and an empty --format both become wav. Lower case is applied before the check,
        // so "WAV" works and the extension comes out in lower case.
        const QString format = p.value("format").isEmpty() ? "wav" : p.value("format").toLower();
        if (format != "wav" && format != "opus") throw UsageError("--format must be wav or opus");
        adjustment.outputExtension = format;
        if (p.isSet("jobs")) jobs = int(positiveNumber(p.value("jobs"), "--jobs"));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "tessaly-stretch: %s\n", e.what());
        return kUsageError;
    }
    adjustment.timeRatio = s.timeRatio.value_or(1.0);
    adjustment.pitchScale = s.pitchScale;
    adjustment.settings = s.stretch;

    const QString folder = p.value("batch");
    if (!QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "tessaly-stretch: %s is not a folder\n", shown(folder).c_str());
        return kFailure;
    }
    // The document arrives as a loader, so the audio is requested only when this estimate is
    // actually called.
    const auto estimate = [](const QString &, const DocumentLoader &document) {
        return estimateSourceTempo(document());
    };
    const auto t0 = std::chrono::steady_clock::now();
    const auto results = runBatch(
        folder, p.value("out"), adjustment, estimate,
        [&](const BatchResult &r, int finished, int total) {
            // Failures are printed even with --quiet, which silences only the success lines and
            // the summary.
            if (!r.error.isEmpty()) {
                std::fprintf(stderr, "[%d/%d] %s: FAILED: %s\n", finished, total,
                             shown(r.input).c_str(), shown(r.error).c_str());
            } else if (!s.quiet) {
                // The QString behind qPrintable() is a temporary that lasts until the fprintf call
                // is complete, which is why it is built inside the argument.
                std::fprintf(stderr, "[%d/%d] %s -> %s%s\n", finished, total, shown(r.input).c_str(),
                             shown(r.output).c_str(),
                             r.sourceTempo > 0 ? qPrintable(QString(" (from %1 bpm)").arg(r.sourceTempo, 0, 'f', 1)) : "");
            }
        },
        nullptr, jobs);
    int failed = 0;
    for (const auto &r : results) failed += r.error.isEmpty() ? 0 : 1;
    if (!s.quiet) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "%d of %d files processed, %d failed, in %.1f s\n",
                     int(results.size()) - failed, int(results.size()), failed, elapsed);
    }
    // A folder without usable files gets this message even with --quiet, yet the status is 0
    // because nothing failed.
    if (results.empty()) std::fprintf(stderr, "tessaly-stretch: no supported audio files in %s\n", shown(folder).c_str());
    return failed ? kFailure : 0;
}

// Translates the checked settings for playFile() and returns its status unchanged. playFile() runs
// the Qt event loop, so the application object from main() must exist by now.
int play(const QCommandLineParser &p)
{
    PlayOptions options;
    try {
        const Settings s = readSettings(p);
        if (s.formantScale > 0.0) throw UsageError("--formant-scale does not apply to --play");
        if (!p.positionalArguments().isEmpty()) throw UsageError("--play FILE takes no other files");
        options.timeRatio = s.timeRatio.value_or(1.0);
        // Handed on as seconds, with timeRatio left at 1: the length is not known until the player
        // has read the file.
        options.duration = s.duration;
        options.pitchScale = s.pitchScale;
        options.stretch = s.stretch;
        options.quiet = s.quiet;
        // Any level, even 0, turns the sound libraries' messages on; the number itself is not used
        // in playback.
        options.verbose = s.verbosity.has_value();
    } catch (const UsageError &e) {
        std::fprintf(stderr, "tessaly-stretch: %s\n", e.what());
        return kUsageError;
    }
    return playFile(p.value("play"), options);
}

// Parses the command line and picks one mode. Tempo estimation, batch and playback return early;
// what follows them is the plain render from INPUT to OUTPUT.
int run(QCoreApplication &app)
{
    QCommandLineParser p;
    p.setApplicationDescription(
        "Changes the speed and pitch of an audio file.\n\n"
        "Reads " + QString::fromStdString([] {
            std::string list;
            for (const auto &e : brindlewick::AudioReadStreamFactory::getSupportedFileExtensions()) {
                list += (list.empty() ? "" : " ") + e;
            }
            return list;
        }()) + " files; writes Ogg Opus when OUTPUT ends in .opus, otherwise 24-bit WAV.\n"
        "Without a time option the duration is unchanged.\n\n"
        "Examples:\n"
        "  tessaly-stretch --speed 0.8 in.mp3 slower.wav\n"
        "  tessaly-stretch --pitch -2 --formant vocal.wav lower.opus\n"
        "  tessaly-stretch --tempo 92:100 loop.wav faster.wav");
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {{"t", "time"}, "Multiply the duration by X.", "X"},
        {{"s", "speed"}, "Multiply the speed by X (the inverse of --time).", "X"},
        {{"d", "duration"}, "Make the output last this many seconds.", "SECONDS"},
        {"tempo", "Change the tempo from FROM to TO beats per minute.", "FROM:TO"},
        {{"p", "pitch"}, "Raise the pitch by this many semitones (negative lowers).", "SEMITONES"},
        {{"c", "cents"}, "Raise the pitch by this many cents (added to --pitch).", "C"},
        {{"f", "frequency"}, "Multiply the pitch by this frequency ratio.", "RATIO"},
        {{"F", "formant"}, "Keep the formants (the voice's character) in place when changing pitch."},
        {"formant-scale", "Scale formants by this factor (finer engine).", "X"},
        {{"e", "engine"}, "Engine: finer (best sound) or faster.", "finer|faster", "finer"},
        {"crisp", "Crispness for the faster engine, 0 (smooth) to 6 (crisp); default 5.", "0..6"},
        {"centre-focus", "Process stereo as mid and side, keeping centred sound focused."},
        {"realtime", "Stream through the real-time mode in blocks, as playback does."},
        {"verbose", "Stretcher debug level 0-3 on standard error.", "N"},
        {{"q", "quiet"}, "Print nothing but errors; no progress bar."},
        {"estimate-tempo", "Print the tempo of INPUT (best estimate and candidates) and exit."},
        {"batch", "Process every audio file of FOLDER into --out.", "FOLDER"},
        {"out", "Output folder of --batch.", "DIR"},
        {"target-tempo", "With --batch: bring every file to this tempo from its estimated tempo.", "BPM"},
        {"format", "With --batch: output format, wav or opus (default wav).", "wav|opus"},
        {{"j", "jobs"}, "With --batch: files processed at once (default: one per processor).", "N"},
        {"play", "Play FILE through the sound device; keys: space, arrows, l, [, ], q.", "FILE"},
    });
    p.addPositionalArgument("INPUT", "Audio file to read.");
    p.addPositionalArgument("OUTPUT", "Audio file to write (.wav or .opus).");

    // parse() reports a bad option instead of ending the process as process() would, which lets
    // this return kUsageError. The price is that --help and --version must be handled by hand
    // below; both calls exit the process.
    if (!p.parse(app.arguments())) {
        std::fprintf(stderr, "tessaly-stretch: %s\nTry 'tessaly-stretch --help'.\n", qPrintable(p.errorText()));
        return kUsageError;
    }
    if (p.isSet("help")) p.showHelp(0);
    if (p.isSet("version")) p.showVersion();

    // The order is the precedence: with several modes given, the first one tested here runs.
    if (p.isSet("estimate-tempo")) return estimateTempo(p);
    if (p.isSet("batch")) return batch(p);
    if (p.isSet("play")) return play(p);

    const QStringList args = p.positionalArguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "tessaly-stretch: need INPUT and OUTPUT files\nTry 'tessaly-stretch --help'.\n");
        return kUsageError;
    }

    Settings s;
    try {
        s = readSettings(p);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "tessaly-stretch: %s\n", e.what());
        return kUsageError;
    }

    const QString input = args[0];
    const QString output = args[1];
    // Compared as absolute paths, so a relative and a full spelling of the same file are
    // recognised before writing could overwrite the source.
    if (QFileInfo(input).absoluteFilePath() == QFileInfo(output).absoluteFilePath()) {
        std::fprintf(stderr, "tessaly-stretch: OUTPUT must differ from INPUT\n");
        return kUsageError;
    }

    RenderJob job;
    job.timeRatio = s.timeRatio.value_or(1.0);
    if (s.duration) {
        // The one ratio that needs the length first: a third reading.
        int64_t frames = 0;
        int rate = 0;
        try {
            frames = countFrames(input, rate);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "tessaly-stretch: cannot read %s: %s\n", shown(input).c_str(), e.what());
            return kFailure;
        }
        // Without this check the division below would be by a length of zero.
        if (frames == 0) {
            std::fprintf(stderr, "tessaly-stretch: %s is empty: cannot reach a duration\n", shown(input).c_str());
            return kFailure;
        }
        // Wanted seconds over actual seconds: 441000 frames at 44100 Hz last 10 s, so --duration
        // 15 gives a ratio of 1.5.
        job.timeRatio = *s.duration / (double(frames) / rate);
    }
    job.pitchScale = s.pitchScale;
    job.formantScale = s.formantScale;
    job.options = stretcherOptions(s.stretch, s.realTime);
    // --quiet wins over --verbose. With neither, setDebugLevel is left alone and the job's default
    // applies.
    if (s.quiet) {
        job.setDebugLevel = true;
        job.debugLevel = -1;
    } else if (s.verbosity) {
        job.setDebugLevel = true;
        job.debugLevel = *s.verbosity;
    }

    // No bar when standard error is redirected, so log files do not fill up with carriage returns.
    ProgressBar bar(!s.quiet && isatty(2));
    const auto t0 = std::chrono::steady_clock::now();
    RenderedFile rendered;
    try {
        // Failures to read have their own exception type so that the message can name the input;
        // whatever else is thrown is reported against the output.
        rendered = renderFile(input, job, output, [&](double f) { return bar.update(f); });
    } catch (const RenderReadError &e) {
        // Ends the bar's line first; left to the destructor, the newline would come after the
        // error message.
        bar.finish();
        std::fprintf(stderr, "tessaly-stretch: cannot read %s: %s\n", shown(input).c_str(), e.what());
        return kFailure;
    } catch (const std::exception &e) {
        bar.finish();
        std::fprintf(stderr, "tessaly-stretch: cannot write %s: %s\n", shown(output).c_str(), e.what());
        return kFailure;
    }
    bar.finish();
    if (!s.quiet) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The lengths come from the frames really read and written, while the ratios printed
        // beside them are the requested ones. The last figure is input time over elapsed time: 180
        // s rendered in 6 s shows 30.0.
        const double seconds = double(rendered.inputFrames) / rendered.sampleRate;
        std::fprintf(stderr, "%s: %.3f s -> %.3f s (time x%.6g, pitch x%.6g), %.1f x real time\n",
                     shown(output).c_str(), seconds, double(rendered.outputFrames) / rendered.sampleRate,
                     job.timeRatio, job.pitchScale, elapsed > 0 ? seconds / elapsed : 0.0);
    }
    return 0;
}

}

int main(int argc, char **argv)
{
    // Must come before run(), which reads the arguments from it. The name and version set below
    // are what --version prints.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tessaly-stretch");
    QCoreApplication::setApplicationVersion("3.0.3");
    try {
        // Last resort for exceptions no mode handled: they become a message and status 1 instead
        // of terminating the program.
        return run(app);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tessaly-stretch: %s\n", e.what());
        return kFailure;
    }
}
