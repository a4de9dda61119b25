/*
 * Tests the arithmetic between a pitch scale, which is a frequency ratio, and the controls that
 * show it: octave, semitone and cent fields, a dial, and octave marks beside it. One function
 * turns fields into a scale; the other splits a scale back into a view, using the control that
 * changed and what was shown before to choose between equal spellings. A table fixes the
 * individual choices, and a sweep then checks that no split changes the pitch.
 */
#include "PitchDisplay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vantor;

namespace {

// Twelve semitones double the ratio, so 12 gives 2.0 and -12 gives 0.5.
double scaleOf(double semitones)
{
    return std::pow(2.0, semitones / 12.0);
}

}

TEST(PitchScale, FromFields)
{
    // The fields simply add up in semitones, even beyond their display ranges: the last row is 24
    // - 12 - 12 = 0, which is a scale of 1.
    const struct { int octaves, semitones, cents; double scale; } cases[] = {
        {0, 0, 0, 1.0},
        {1, 0, 0, 2.0},
        {0, 12, 0, 2.0},
        {-1, 0, 0, 0.5},
        {0, 7, 0, 1.4983070768766815}, // equal-tempered fifth
        {0, 1, 0, 1.0594630943592953},
        {0, 0, 100, 1.0594630943592953},
        {2, -12, -1200, 1.0},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(pitchScaleForFields(c.octaves, c.semitones, c.cents), c.scale, 1e-12)
            << c.octaves << " " << c.semitones << " " << c.cents;
    }
}

TEST(PitchView, SplitsScaleAndMarksOctaves)
{
    const auto D = PitchSource::Dial, S = PitchSource::Semitones, O = PitchSource::Octaves,
               C = PitchSource::Cents, X = PitchSource::Other;
    const struct {
        const char *name;
        double semitones; // the scale, in semitones
        PitchSource source;
        // What the controls showed before matters where one pitch has two spellings: 12 semitones
        // can be one octave or a semitone field at 12. In these rows a dial change looks at the
        // old dial value, the cents and dialog rows look at the old field, and the octave field
        // never keeps a 12.
        int dialBefore, fieldBefore;
        // The three fields add back up to the input: 19.2 gives 1 octave, 7 semitones and 20
        // cents. Cents stay put up to 50 either way; at 51 they become one semitone less 49 cents.
        int cents, semis, octs, dial;
        // False means the marks should be left as they are, which differs from true with two empty
        // texts, which clears them.
        bool marks;
        // A mark covers the octaves the dial does not show. At 24 semitones the dial reads 12 and
        // the other 12 become 8va; at 36 the remaining 24 become 15ma; at 37 the dial reads 1 and
        // the remaining 36 have no mark. Downward marks go on the left, upward ones on the right.
        const char *left, *right;
    } cases[] = {
        {"unison", 0, X, 0, 0, 0, 0, 0, 0, true, "", ""},
        {"semitone field at 12 stays 12", 12, S, 12, 12, 0, 12, 0, 12, true, "", ""},
        {"semitone field at -12 stays -12", -12, S, -12, -12, 0, -12, 0, -12, true, "", ""},
        {"dialog octave shown as octave", 12, X, 0, 0, 0, 0, 1, 12, true, "", ""},
        {"dialog octave, field already at 12", 12, X, 12, 12, 0, 12, 0, 12, true, "", ""},
        {"dial at 12", 12, D, 12, 12, 0, 12, 0, 12, true, "", ""},
        {"dial at -12", -12, D, -12, -12, 0, -12, 0, -12, true, "", ""},
        {"from the dial only the dial counts", 12, D, 5, 12, 0, 0, 1, 12, true, "", ""},
        {"cents keep the semitone field's 12", 12, C, 12, 12, 0, 12, 0, 12, true, "", ""},
        {"octave field never keeps 12", 24, O, 12, 12, 0, 0, 2, 12, true, "", "8va"},
        {"octave field down", -24, O, -12, -12, 0, 0, -2, -12, true, "8vb", ""},
        {"cents exactly 50", 0.5, X, 0, 0, 50, 0, 0, 0, true, "", ""},
        {"cents exactly -50", -0.5, X, 0, 0, -50, 0, 0, 0, true, "", ""},
        {"cents 51 fold up", 0.51, X, 0, 0, -49, 1, 0, 1, true, "", ""},
        {"cents -51 fold down", -0.51, X, 0, 0, 49, -1, 0, -1, true, "", ""},
        // Just short of an octave up: no octave mark either way.
        {"fold up reaches 12", 11.51, X, 0, 0, -49, 12, 0, 12, true, "", ""},
        {"fold down reaches -12", -11.51, X, 0, 0, 49, -12, 0, -12, true, "", ""},
        {"octave and a fifth", 19.2, X, 0, 0, 20, 7, 1, 7, true, "", "8va"},
        {"two octaves and three", 27, X, 0, 0, 0, 3, 2, 3, true, "", "15ma"},
        {"down an octave and five", -17, X, 0, 0, 0, -5, -1, -5, true, "8vb", ""},
        {"down two octaves and three", -27, X, 0, 0, 0, -3, -2, -3, true, "15mb", ""},
        {"three octaves: dial 12 plus 15ma", 36, X, 0, 0, 0, 0, 3, 12, true, "", "15ma"},
        {"beyond the marks leaves them", 37, X, 0, 0, 0, 1, 3, 1, false, "", ""},
        {"below the marks leaves them", -37, X, 0, 0, 0, -1, -3, -1, false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PitchView v = pitchViewFor(scaleOf(c.semitones), c.source, c.dialBefore, c.fieldBefore);
        EXPECT_EQ(v.cents, c.cents);
        EXPECT_EQ(v.semitones, c.semis);
        EXPECT_EQ(v.octaves, c.octs);
        EXPECT_EQ(v.dial, c.dial);
        EXPECT_EQ(v.setMarks, c.marks);
        // Converting to std::string makes this compare characters; two plain char pointers would
        // be compared by address.
        EXPECT_EQ(v.leftText.toStdString(), c.left);
        EXPECT_EQ(v.rightText.toStdString(), c.right);
    }
}

TEST(PitchView, FieldsAlwaysShowTheSamePitch)
{
    // Whatever the fields were set to, what comes back must be in the
    // fields' ranges and stand for the very same scale.
    const PitchSource sources[] = {PitchSource::Dial, PitchSource::Cents, PitchSource::Semitones,
                                   PitchSource::Octaves, PitchSource::Other};
    for (int o = -2; o <= 2; ++o) {
        for (int s = -12; s <= 12; ++s) {
            for (int c = -50; c <= 50; c += 5) {
                // Different fields can give the same scale, such as 1 octave with -12 semitones
                // and all zeros. The test therefore compares pitch, not the fields it started
                // from.
                const double scale = pitchScaleForFields(o, s, c);
                for (const PitchSource source : sources) {
                    // Passing s as both old values puts dial and field at 12 or -12 at the ends of
                    // the loop, where the choice of spelling depends on them.
                    const PitchView v = pitchViewFor(scale, source, s, s);
                    const std::string where = std::to_string(o) + " " + std::to_string(s) + " " +
                                              std::to_string(c) + " from " +
                                              std::to_string(int(source));
                    // The tolerance is relative because the scales run from about 0.12 to 8.2.
                    EXPECT_NEAR(pitchScaleForFields(v.octaves, v.semitones, v.cents), scale,
                                scale * 1e-9)
                        << where;
                    EXPECT_LE(std::abs(v.cents), 50) << where;
                    EXPECT_LE(std::abs(v.semitones), 12) << where;
                    EXPECT_LE(std::abs(v.dial), 12) << where;
                    // The dial shows the semitones, or the octave direction when there are none.
                    if (v.semitones != 0) {
                        EXPECT_EQ(v.dial, v.semitones) << where;
                    } else {
                        EXPECT_EQ(v.dial, v.octaves > 0 ? 12 : v.octaves < 0 ? -12 : 0) << where;
                    }
                }
            }
        }
    }
}
