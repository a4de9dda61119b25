/*
 * Checks that text taken from files and paths is made printable before it reaches a message, a
 * title or an artist name. Control characters and bytes that are not valid UTF-8 must come out as
 * \xNN, while valid text passes unchanged. One test drives printableText directly; the other
 * provokes messages and tag reads and searches them for the escaped form. hasRawControl backs up
 * both by scanning the result for bytes that should be gone.
 */
#include "MediaFixtures.h"
#include "StreamTestUtil.h"

#include "zmaudiostream/AudioReadStreamFactory.h"
#include "zmaudiostream/Exceptions.h"
#include "zmaudiostream/PrintableText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace brindlewick;
using namespace streamtest;

namespace {

// No byte that a terminal would act on: C0 controls, DEL, or the lead
// byte of a UTF-8 C1 control.
bool hasRawControl(const std::string &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        // Where plain char is signed, a byte such as 0xC3 would be negative and pass for a control
        // below 0x20, hence the cast.
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size() &&
            static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// The text of whatever the action throws, or "" when it throws nothing.
std::string thrownText(const std::function<void()> &action)
{
    // If the action does not throw, the caller gets an empty text, fails to find the expected
    // words in it, and so reports the case.
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// Serves good and bad files alike: for a readable file the returned text is what gets checked, for
// an unreadable one it is the exception that passes through.
std::string openAndDescribe(const std::string &path)
{
    std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(path));
    return s->getTrackName() + " / " + s->getArtistName();
}

}

TEST(PrintableText, EscapesControlsAndInvalidUtf8AndKeepsTheRest)
{
    // Some literals are split because a hex escape swallows each hex digit after it: joined up,
    // \x9C and ber would be read as the single escape \x9Cbe. The string with a zero byte passes
    // its length, 3, as it would otherwise end at the zero.
    struct Case { std::string in, out; };
    const Case cases[] = {
        { "Plain title (2024) - mix.wav", "Plain title (2024) - mix.wav" },
        { "\xC3\x9C" "ber \xE2\x99\xAB \xF0\x9F\x8E\xB5", "\xC3\x9C" "ber \xE2\x99\xAB \xF0\x9F\x8E\xB5" },
        { "\x89PNG", "\\x89PNG" },
        { "a\nb\tc\x1B[31m\x7F", "a\\x0Ab\\x09c\\x1B[31m\\x7F" },
        { std::string("a\0b", 3), "a\\x00b" },
        { "\xC2\x9B" "2J", "\\xC2\\x9B2J" },                  // C1 control (CSI)
        { "\xC0\xAF", "\\xC0\\xAF" },                        // overlong "/"
        { "\xED\xA0\x80", "\\xED\\xA0\\x80" },               // surrogate
        { "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80" },      // beyond U+10FFFF
        { "ok\xE2\x99", "ok\\xE2\\x99" },                   // cut short at the end
        { "\xE2\x99" "A", "\\xE2\\x99" "A" },               // cut short by ASCII
        { "C:\\x41", "C:\\x41" },                           // a backslash stays as it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const std::string once = printableText(c.in);
        EXPECT_EQ(once, c.out);
        // Escaping a second time must change nothing. That works because a backslash is left
        // alone: byte 89 becomes the four characters \x89, which are plain ASCII from then on.
        EXPECT_EQ(printableText(once), once);
        EXPECT_FALSE(hasRawControl(once));
    }
}

// Every message that quotes file data, from a file where one can be made.
TEST(PrintableText, MessagesQuotingFileDataShowItEscaped)
{
    TempDir dir;

    // A damaged WAV: the first chunk's tag is not "RIFF" and its size runs
    // past the end of the file.
    std::vector<uint8_t> damaged { 0x89, 'P', 0x1B, '\n' };
    // The file ends after this size field, so a chunk claiming 1000000 bytes cannot be complete,
    // and the message has to quote the tag.
    put32(damaged, 1000000);
    const std::string damagedPath = dir.path("damaged.wav");
    writeFile(damagedPath, damaged);

    const std::string opusPath = dir.path("tags.opus");
    // Silence will do, as only the comments matter. The title holds a terminal sequence that would
    // set the window title, the artist an invalid byte and a newline.
    encodeOpus(opusPath, std::vector<float>(4800, 0.f), 1, 48000,
               { "title=Song\x1B]0;owned\x07", "artist=Band\xFF\n" });

    // Neither of these two files is created: the first is refused for its extension, the second is
    // meant to be missing.
    const std::string escPath = dir.path("clip\x1B[2J.xyz");
    const std::string badPath = dir.path("\xFF\xFE.wav");

    // The message is a function, not a string, so that it is produced inside the loop, under the
    // trace that names its case.
    struct Case {
        const char *what;
        std::function<std::string()> message;
        std::string expected;
    };
    std::vector<Case> cases = {
        { "WAV chunk tag", [&] { return thrownText([&] { openAndDescribe(damagedPath); }); },
          "incomplete chunk following tag \"\\x89P\\x1B\\x0A\"" },
        { "unknown type", [&] { return thrownText([&] { openAndDescribe(escPath); }); },
          "Unknown file type for file \"" + dir.path("clip\\x1B[2J.xyz") + "\"" },
        { "missing file", [&] { return thrownText([&] { openAndDescribe(badPath); }); },
          "File \"" + dir.path("\\xFF\\xFE.wav") + "\" not found" },
        { "Opus title and artist", [&] { return openAndDescribe(opusPath); },
          "Song\\x1B]0;owned\\x07 / Band\\xFF\\x0A" },
        { "operation", [&] { return std::string(FileOperationFailed("a\x1B.mp3", "read \x9B").what()); },
          "File operation \"read \\x9B\" failed for file \"a\\x1B.mp3\"" },
        { "invalid format", [&] { return std::string(InvalidFileFormat("f\r.wav", "tag \x01").what()); },
          "Invalid file format for file \"f\\x0D.wav\": tag \\x01" },
        { "write", [&] { return std::string(FailedToWriteFile("o\x7F.wav").what()); },
          "Failed to write file \"o\\x7F.wav\"" },
        { "tag", [&] { return std::string(UnknownTagException("x\x1B").what()); }, "Unknown tag: x\\x1B" },
        { "thing", [&] { return std::string(UnknownThingException("u\n").what()); }, "Unknown thing: u\\x0A" },
    };

    MediaFormat mp3;
    mp3.container = "mp3";
    mp3.codec = "libmp3lame";
    mp3.metadata = { { "title", "Tune\x1B[1m" }, { "artist", "Who\x7F" } };
    if (mediaEncoderAvailable(mp3)) {
        const std::string mp3Path = dir.path("tags.mp3");
        encodeMedia(mp3Path, mp3, std::vector<float>(2 * 4410, 0.f));
        // Captures by copy because mp3Path is gone by the time the loop below runs. The lambdas
        // above may hold references, since their paths live until the end of the test.
        cases.push_back({ "media library title and artist", [=] { return openAndDescribe(mp3Path); },
                          "Tune\\x1B[1m / Who\\x7F" });
    }

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = c.message();
        // A search, not a comparison: some messages also contain other text, such as the path of
        // the temporary file.
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_FALSE(hasRawControl(message)) << message;
    }
}
