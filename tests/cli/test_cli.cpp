/*
 * Runs the command-line stretcher as a separate process on small synthetic files and judges it by
 * its exit status, its two text streams and the files it leaves. Each test starts with its own
 * temporary folder holding a two-second 440 Hz stereo tone. stretch() runs the program to its end,
 * then readAudio() decodes the result so that length, pitch or click positions can be measured.
 * Tests of failing runs also list the folder afterwards, to catch partial or temporary files.
 */
#include "CliFixture.h"
#include "FullDisk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <optional>

using namespace clitest;

namespace {

struct Result {
    int status = -1;
    QString err;
    QString out;
};

Result stretch(const QStringList &args)
{
    QProcess p;
    p.start(TESSALY_STRETCH_EXE, args);
    // EXPECT is used because gtest's fatal ASSERT macros only work in functions that return void.
    // The limit is five minutes.
    EXPECT_TRUE(p.waitForFinished(300000));
    Result r;
    // An exit code means nothing after a crash, so a crash becomes -1, which matches none of the
    // statuses 0, 1 and 2 that the tests expect.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // QProcess collects both streams while it waits, so a talkative run does not stall on a full
    // pipe and its text can still be read after the exit.
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

class Cli : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so no test sees another's files, and QTemporaryDir
    // removes the folder when the fixture is destroyed.
    void SetUp() override
    {
        m_input = m_dir.filePath("in.wav");
        writeAudio(m_input, stereoTone(440.0, 44100, 44100 * 2), 2, 44100);
    }
    QStringList filesIn(const QString &dir) const
    {
        // Hidden files are included so that a leftover with a leading dot is noticed. QDir sorts
        // by name unless told otherwise, which lets callers compare the result with a fixed list.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden);
    }
    QTemporaryDir m_dir;
    QString m_input;
};

}

TEST_F(Cli, OutputDurationsAreExact)
{
    struct Case { QStringList options; size_t frames; };
    // The input has 88200 frames. Time 1.5 gives 88200 x 1.5 = 132300, speed 2 halves it to 44100,
    // 3.25 s is 3.25 x 44100 = 143325, and going from tempo 100 to 120 gives 88200 x 100/120 =
    // 73500. A pitch change alone must keep all 88200.
    const Case cases[] = {
        {{"--time", "1.5"}, 132300},
        {{"--speed", "2"}, 44100},
        {{"--duration", "3.25"}, 143325},
        {{"--tempo", "100:120"}, 73500},
        {{"--engine", "faster", "--time", "0.75", "--crisp", "3"}, 66150},
        {{"--pitch", "3", "--formant"}, 88200},
    };
    for (const Case &c : cases) {
        const QString out = m_dir.filePath("out.wav");
        const Result r = stretch(c.options + QStringList{"-q", m_input, out});
        // All cases write to the same name, so a failed run has to stop the test here; otherwise
        // the file from the case before would be measured.
        ASSERT_EQ(r.status, 0) << c.options.join(' ').toStdString() << ": " << r.err.toStdString();
        const Decoded d = readAudio(out);
        EXPECT_EQ(d.frames(), c.frames) << c.options.join(' ').toStdString();
        EXPECT_EQ(d.channels, 2u);
        EXPECT_EQ(d.rate, 44100u);
    }
}

// The three pitch options must add up rather than replace one another. The ratio is printed with
// 17 significant digits, enough for a double to survive the trip through text unchanged.
TEST_F(Cli, PitchOptionsCombine)
{
    const QString out = m_dir.filePath("pitched.wav");
    // 2 semitones + 100 cents + a ratio of 2^(2/12): five semitones in all.
    const Result r = stretch({"-q", "--pitch", "2", "--cents", "100", "--frequency",
                              QString::number(std::pow(2.0, 2.0 / 12.0), 'g', 17), m_input, out});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const Decoded d = readAudio(out);
    const auto left = testutil::channel(d.interleaved, 2, 0);
    // Measures one second starting a quarter of a second in, clear of the edges. The target is
    // about 587.3 Hz, and the 5 cents allowed below are about 1.7 Hz there.
    const double f = testutil::peakFrequency(left.data() + 11025, 44100, 44100.0);
    EXPECT_LT(std::fabs(testutil::cents(f, 440.0 * std::pow(2.0, 5.0 / 12.0))), 5.0) << f;
}

TEST_F(Cli, FormatFollowsTheExtension)
{
    const QString opus = m_dir.filePath("out.opus");
    ASSERT_EQ(stretch({"-q", "--time", "1.25", m_input, opus}).status, 0);
    QFile f(opus);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Ogg pages begin with these four bytes, so this checks the content and not just the name.
    EXPECT_EQ(f.read(4), QByteArray("OggS"));
    const Decoded d = readAudio(opus);
    EXPECT_EQ(d.rate, 48000u); // Opus always decodes at 48 kHz
    // Compared in seconds because the output rate differs from the input's: 2 s x 1.25 = 2.5 s.
    // The tolerance of 0.03 s is 1440 frames at 48 kHz.
    EXPECT_NEAR(double(d.frames()) / 48000.0, 2.5, 0.03);

    // The upper-case name checks that the extension is matched without regard to case.
    const QString wav = m_dir.filePath("OUT.WAV");
    ASSERT_EQ(stretch({"-q", m_input, wav}).status, 0);
    QFile w(wav);
    ASSERT_TRUE(w.open(QIODevice::ReadOnly));
    const QByteArray header = w.read(36);
    EXPECT_EQ(header.left(4), QByteArray("RIFF"));
    // With the fmt chunk placed first, the sample width is a little-endian 16-bit value at offset
    // 34, so its low byte alone can show 24.
    EXPECT_EQ(quint8(header[34]), 24); // bits per sample
}

TEST_F(Cli, RealtimeModeKeepsTheDuration)
{
    const QString out = m_dir.filePath("rt.wav");
    const Result r = stretch({"-q", "--realtime", "--time", "1.5", m_input, out});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const Decoded d = readAudio(out);
    EXPECT_EQ(d.frames(), 132300u);
    const auto left = testutil::channel(d.interleaved, 2, 0);
    // Skips the first half second and measures two seconds; 22050 + 88200 = 110250 leaves another
    // half second unused before frame 132300.
    EXPECT_NEAR(testutil::peakFrequency(left.data() + 22050, 88200, 44100.0), 440.0, 1.0);
}

// Streamed output must line up with the input: a click lands where the
// ratio puts it. Without the start pad the finer engine's clicks came half
// a window times the ratio late.
TEST_F(Cli, RealtimeOutputLinesUpWithTheInput)
{
    const int rate = 44100;
    const size_t frames = size_t(rate) * 2;
    // The clicks sit at 0.5 s and 1.25 s. A ratio of 1.5 should move them to frames 33075 and
    // 82687.5, and 0.7 to 15435 and 38587.5.
    const std::vector<size_t> clicks = {22050, 55125};
    std::vector<float> x(frames * 2, 0.f);
    for (size_t p : clicks) x[p * 2] = x[p * 2 + 1] = 0.8f;
    const QString in = m_dir.filePath("clicks.wav");
    writeAudio(in, x, 2, rate);
    for (double ratio : {1.5, 0.7}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        const QString out = m_dir.filePath("rt-clicks.wav");
        const Result r = stretch({"-q", "--realtime", "--engine", "finer", "--time",
                                  QString::number(ratio), in, out});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const auto left = testutil::channel(readAudio(out).interleaved, 2, 0);
        for (size_t p : clicks) {
            const double expected = double(p) * ratio;
            // Searches 60 ms to each side, 2646 frames, while only 5 ms of error is accepted
            // below. The wider search lets a misplaced click be found and its distance reported.
            // The earliest expected position, 15435, is large enough that subtracting this cannot
            // wrap below zero.
            const size_t half = size_t(0.06 * rate);
            // Keeps the search inside the decoded data if the output comes out too short.
            ASSERT_GT(left.size(), size_t(expected) + half);
            size_t found = size_t(expected) - half;
            for (size_t i = found; i < size_t(expected) + half; ++i) {
                if (std::fabs(left[i]) > std::fabs(left[found])) found = i;
            }
            EXPECT_NEAR(double(found), expected, 0.005 * rate) << "click at " << p;
        }
    }
}

TEST_F(Cli, BadInputIsRefusedAndLeavesNoFile)
{
    // The output name used by most cases already exists, so a refused run that opened or truncated
    // its target too early would destroy this content.
    QFile existing(m_dir.filePath("keep.wav"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("precious");
    existing.close();

    // Status 2 is expected when the command line itself is refused, and 1 when it is accepted but
    // a file cannot be used. The message only has to appear somewhere in the error text.
    struct Case { QStringList args; int status; const char *message; };
    const QString out = m_dir.filePath("keep.wav");
    // Neither missing.wav nor clip.xyz exists, yet their messages differ: an unknown extension has
    // to be reported ahead of the absent file.
    const Case cases[] = {
        {{"--time", "0", m_input, out}, 2, "--time must be a number greater than 0"},
        {{"--time", "-1", m_input, out}, 2, "--time must be a number greater than 0"},
        {{"--time", "nan", m_input, out}, 2, "--time must be a number greater than 0"},
        {{"--speed", "inf", m_input, out}, 2, "--speed must be a number greater than 0"},
        {{"--crisp", "7", "--engine", "faster", m_input, out}, 2, "--crisp must be a whole number from 0 to 6"},
        {{"--engine", "slowest", m_input, out}, 2, "--engine must be finer or faster"},
        {{"--tempo", "120", m_input, out}, 2, "--tempo takes FROM:TO"},
        {{"--time", "2", "--speed", "2", m_input, out}, 2, "give only one of"},
        {{"--no-such-option", m_input, out}, 2, "no-such-option"},
        {{m_input}, 2, "need INPUT and OUTPUT"},
        {{m_dir.filePath("missing.wav"), out}, 1, "cannot read"},
        {{m_dir.filePath("clip.xyz"), out}, 1, "Unknown file type"},
        {{m_input, m_dir.filePath("no/such/dir/out.wav")}, 1, "cannot write"},
    };
    for (const Case &c : cases) {
        const Result r = stretch(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("precious"));
    EXPECT_EQ(filesIn(m_dir.path()), (QStringList{"in.wav", "keep.wav"}));
}

TEST_F(Cli, UnwritableFolderFailsCleanly)
{
    // Root bypasses permission bits, so the run would succeed and the test would prove nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
    const QString locked = m_dir.filePath("locked");
    QDir().mkpath(locked);
    // Read and execute stay on so that the folder can still be entered and listed; only creating
    // files in it is denied.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    const Result r = stretch({m_input, locked + "/out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(filesIn(locked).isEmpty());
}

TEST_F(Cli, FullDiskFailsWithTheReasonAndLeavesNothing)
{
    // Room for a header, not for two seconds of audio.
    testutil::FullDisk disk(16 * 1024);
    const QString batchIn = m_dir.filePath("batch-in");
    QDir().mkpath(batchIn);
    for (int i = 0; i < 3; ++i) {
        writeAudio(batchIn + QString("/tone%1.wav").arg(i), stereoTone(300.0, 22050, 22050 * 2), 2, 22050);
    }
    // Two of these are targets of the single runs below and the third shares its name with a batch
    // input. All are written before the limit begins, and each must keep its content when the runs
    // fail.
    for (const QString &name : {QString("take.wav"), QString("take.opus"), QString("tone0.wav")}) {
        QFile old(disk.filePath(name));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier file");
    }
    const QStringList before = filesIn(disk.path());

    // Held in an optional so that reset() can end the limit before the checks, rather than at the
    // end of the test.
    std::optional<testutil::FullDisk::Limit> limit(disk);
    // new.wav has no earlier file, so a partial output under that name would show up as an extra
    // entry when the listings are compared.
    for (const QString &name : {QString("take.wav"), QString("take.opus"), QString("new.wav")}) {
        const Result r = stretch({"-q", "--time", "1.5", m_input, disk.filePath(name)});
        EXPECT_EQ(r.status, 1) << name.toStdString();
        EXPECT_TRUE(r.err.contains("cannot write " + disk.filePath(name))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Failed to write")) << r.err.toStdString();
    }
    const Result r = stretch({"--batch", batchIn, "--out", disk.path(), "--jobs", "2"});
    limit.reset();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.count("FAILED"), 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("0 of 3 files processed, 3 failed")) << r.err.toStdString();
    EXPECT_EQ(filesIn(disk.path()), before);
    for (const QString &name : before) {
        QFile old(disk.filePath(name));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("an earlier file")) << name.toStdString();
    }
}

TEST_F(Cli, TinyInputGivesItsStretchedLengthOrFailsWhenThatIsNone)
{
    const QString tiny = m_dir.filePath("tiny.wav");
    writeAudio(tiny, std::vector<float>(14 * 2, 0.25f), 2, 44100);
    // 14 x 0.02 is 0.28 frames, which rounds to none. That has to be reported as a failure, not
    // written as an empty file.
    const Result r = stretch({"-q", "--time", "0.02", tiny, m_dir.filePath("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("produced no output")) << r.err.toStdString();
    EXPECT_EQ(filesIn(m_dir.path()), (QStringList{"in.wav", "tiny.wav"}));
    // The same 14 frames x1.25 are 17.5, so 18 frames, offline or not.
    for (const char *engine : {"finer", "faster"}) {
        for (bool realTime : {false, true}) {
            QStringList args{"-q", "--engine", engine, "--time", "1.25", tiny, m_dir.filePath("out.wav")};
            if (realTime) args.prepend("--realtime");
            const Result ok = stretch(args);
            EXPECT_EQ(ok.status, 0) << engine << realTime << ok.err.toStdString();
            EXPECT_EQ(readAudio(m_dir.filePath("out.wav")).frames(), 18u) << engine << realTime;
        }
    }
}

TEST_F(Cli, HelpAndVersion)
{
    // Help and version are successful results, so they are expected on standard output with status
    // 0, while error messages are looked for on standard error.
    const Result help = stretch({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *text : {"--time", "--speed", "--duration", "--tempo", "--pitch", "--cents",
                             "--frequency", "--formant", "--engine", "--crisp", "--realtime",
                             "--centre-focus", "--verbose", "--quiet", "INPUT", "OUTPUT"}) {
        EXPECT_TRUE(help.out.contains(text)) << text;
    }
    const Result version = stretch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.contains("3.0.3"));
}

TEST_F(Cli, BatchProcessesEveryFileAndReportsTheBadOne)
{
    const QString in = m_dir.filePath("batch-in");
    const QString out = m_dir.filePath("batch-out");
    QDir().mkpath(in);
    for (int i = 0; i < 9; ++i) {
        writeAudio(in + QString("/tone%1.wav").arg(i), stereoTone(300.0 + 20 * i, 22050, 22050), 2, 22050);
    }
    QFile corrupt(in + "/broken.wav");
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // The length is passed explicitly because the data contains zero bytes; taken as a C string it
    // would end after five. The fmt chunk claims only 2 bytes and the file stops there, too little
    // for a format description.
    corrupt.write("RIFF\x10\0\0\0WAVEfmt \x02\0\0\0", 20);
    corrupt.close();
    // This file must be passed over, not counted as a failure: the summary expects 10 files, the
    // nine tones and broken.wav.
    QFile notAudio(in + "/notes.txt");
    ASSERT_TRUE(notAudio.open(QIODevice::WriteOnly));
    notAudio.write("not audio");
    notAudio.close();

    // The output folder has not been created, so the program has to make it. One bad file must not
    // stop the others, though it still turns the final status into 1.
    const Result r = stretch({"--batch", in, "--out", out, "--time", "1.5", "--jobs", "2"});
    EXPECT_EQ(r.status, 1); // one file failed
    EXPECT_EQ(r.err.count("FAILED"), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("broken.wav: FAILED: Invalid file format")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("9 of 10 files processed, 1 failed"));
    const QStringList outputs = QDir(out).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(outputs.size(), 9) << outputs.join(' ').toStdString();
    for (const QString &name : outputs) {
        // One second at 22050 Hz, stretched by 1.5, is 33075 frames.
        EXPECT_EQ(readAudio(out + "/" + name).frames(), 33075u) << name.toStdString();
    }
}

TEST_F(Cli, BatchWithTargetTempoUsesEachFilesOwnTempo)
{
    const QString in = m_dir.filePath("tempo-in");
    const QString out = m_dir.filePath("tempo-out");
    QDir().mkpath(in);
    // A click every 0.5 s is 120 bpm: bringing it to 150 bpm shortens it by 120/150.
    std::vector<float> clicks(44100 * 12 * 2, 0.f);
    for (size_t beat = 0; beat < 24; ++beat) {
        for (size_t i = 0; i < 400; ++i) {
            // The sign flips on every sample under a decay of 80 samples, which makes a sharp
            // click that has faded to under 0.006 by sample 400.
            const float v = 0.8f * std::exp(-float(i) / 80.f) * (i % 2 ? 1.f : -1.f);
            clicks[(beat * 22050 + i) * 2] = clicks[(beat * 22050 + i) * 2 + 1] = v;
        }
    }
    writeAudio(in + "/clicks.wav", clicks, 2, 44100);
    const Result r = stretch({"--batch", in, "--out", out, "--target-tempo", "150", "--format", "opus"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Accepts a detected tempo from 119.5 to 120.4, printed with one decimal.
    EXPECT_TRUE(r.err.contains(QRegularExpression("\\(from 1(19\\.[5-9]|20\\.[0-4]) bpm\\)"))) << r.err.toStdString();
    const Decoded d = readAudio(out + "/clicks.opus");
    // 12 s x 120/150 = 9.6 s. Dividing by the decoded rate keeps this right although Opus does not
    // come back at 44100 Hz.
    EXPECT_NEAR(double(d.frames()) / d.rate, 12.0 * 120.0 / 150.0, 0.15);
}

TEST_F(Cli, EstimateTempo)
{
    std::vector<float> clicks(44100 * 10 * 2, 0.f);
    // 33075 frames are 0.75 s, and 60 / 0.75 = 80. The condition keeps the whole 400-sample click
    // inside the 441000 frames: beat 13 starts at 429975 and fits, beat 14 would start at 463050.
    for (size_t beat = 0; beat * 33075 + 400 < 441000; ++beat) { // 80 bpm
        for (size_t i = 0; i < 400; ++i) {
            const float v = 0.8f * std::exp(-float(i) / 80.f) * (i % 2 ? 1.f : -1.f);
            clicks[(beat * 33075 + i) * 2] = clicks[(beat * 33075 + i) * 2 + 1] = v;
        }
    }
    const QString path = m_dir.filePath("eighty.wav");
    writeAudio(path, clicks, 2, 44100);
    const Result r = stretch({"--estimate-tempo", path});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Either prefix will do, so an estimate from 79.0 up to just under 81 passes.
    EXPECT_TRUE(r.out.contains("Tempo: 80.") || r.out.contains("Tempo: 79.")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Candidates:"));
}
