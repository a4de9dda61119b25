/*
 * Pins the key that Settings derives from a path to fixed hex digests, so a change of hash or text
 * encoding, which would give known paths new keys, fails here.
 */
#include "Settings.h"

#include <gtest/gtest.h>

TEST(Settings, SourceTempoKeyIsTheSha1OfThePath)
{
    // Digests from sha1sum over the UTF-8 bytes of each path.
    const struct { const char *path, *key; } cases[] = {
        {"/home/user/Music/song.wav", "af4f30c9059eb121e2d37bbc4edb971170892625"},
        {u8"/home/user/Musik/T\u00e4nze \u2013 live.flac", "043ed76684f0767d080223d390c1b6d29d6b1040"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Vantor::Settings::sourceTempoKey(QString::fromUtf8(c.path)).toStdString(), c.key);
    }
}
