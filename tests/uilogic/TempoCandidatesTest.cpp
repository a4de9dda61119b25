/*
 * Checks how a tempo table is filled, how its estimate is chosen, and how the table becomes menu
 * labels and back. Candidates enter through addEstimate(), which brings in multiples, through
 * add(), which merges near entries, or through insertExact(), which does not merge. The resulting
 * table and estimate then go to tempoMenuLabels(), and tempoFromMenuLabel() reads the number from
 * a chosen label. The table and the estimate are separate state: changing one need not change the
 * other.
 */
#include "TempoCandidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vantor;

namespace {

// The table iterates in ascending order, so expected lists must be written sorted, whatever the
// order of insertion.
std::vector<float> entries(const TempoCandidates &c)
{
    return std::vector<float>(c.table().begin(), c.table().end());
}

std::vector<std::string> strings(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list) out.push_back(s.toStdString());
    return out;
}

}

TEST(TempoCandidates, EstimateAddsItsMultiplesAndPrefersTheOneNear128)
{
    const struct {
        float estimate;
        std::vector<float> table;
        float estimated;
    } cases[] = {
        {30.f, {30.f, 60.f, 120.f, 240.f}, 120.f},
        // 8x and 4x are past 260 and dropped, though still weighed.
        {120.f, {120.f, 240.f}, 120.f},
        {75.f, {75.f, 150.f}, 150.f},
        // 160 is 32 above 128, weighted to 48: a tie with 80, and the
        // earlier candidate wins it.
        {80.f, {80.f, 160.f}, 160.f},
        // 162 weighs 51 against 47 for 81: faster tempos lose.
        {81.f, {81.f, 162.f}, 81.f},
        {100.f, {100.f, 200.f}, 100.f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.estimate);
        TempoCandidates candidates;
        // For 75, the double 150 is 22 above 128 and weighs 33, while 75 itself is 53 below, so
        // 150 becomes the estimate.
        candidates.addEstimate(c.estimate);
        EXPECT_EQ(entries(candidates), c.table);
        EXPECT_EQ(candidates.estimated(), c.estimated);
    }
}

TEST(TempoCandidates, AddingMergesNearEntries)
{
    const struct {
        const char *name;
        std::vector<float> before;
        float estimatedBefore;
        float tempo;
        bool preferred, fromEstimate;
        std::vector<float> after;
        float estimatedAfter;
    } cases[] = {
        {"too slow", {}, 0.f, 9.9f, true, false, {}, 0.f},
        {"too fast", {}, 0.f, 260.5f, true, false, {}, 0.f},
        {"slowest", {}, 0.f, 10.f, false, false, {10.f}, 0.f},
        {"fastest, preferred, becomes the estimate", {}, 0.f, 260.f, true, false, {260.f}, 260.f},
        {"preferred keeps an earlier estimate", {90.f}, 90.f, 120.f, true, false, {90.f, 120.f}, 90.f},
        {"near entry, not from the estimate", {120.f}, 90.f, 120.6f, true, false, {120.f}, 90.f},
        {"just below, not from the estimate", {120.f}, 0.f, 119.4f, true, false, {120.f}, 0.f},
        {"beyond 1 bpm is new", {120.f}, 0.f, 121.5f, false, false, {120.f, 121.5f}, 0.f},
        {"estimate replaces a near entry", {90.f, 119.6f}, 90.f, 120.3f, false, true, {90.f, 120.3f}, 90.f},
        {"estimate follows its entry", {119.6f}, 119.6f, 120.3f, false, true, {120.3f}, 120.3f},
        {"no estimate yet takes it", {119.6f}, 0.f, 120.3f, false, true, {120.3f}, 120.3f},
        {"preferred whole number wins", {90.f, 119.6f}, 90.f, 120.02f, true, true, {90.f, 120.02f}, 120.02f},
        {"just under a whole number", {90.f, 119.6f}, 90.f, 119.97f, true, true, {90.f, 119.97f}, 119.97f},
        {"preferred but not whole", {90.f, 119.6f}, 90.f, 120.3f, true, true, {90.f, 120.3f}, 90.f},
        {"whole but not preferred", {90.f, 119.6f}, 90.f, 120.f, false, true, {90.f, 120.f}, 90.f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempoCandidates candidates;
        // insertExact() and setEstimated() build the starting state directly, which allows
        // combinations such as an estimate of 90 with 120 alone in the table.
        for (float t : c.before) candidates.insertExact(t);
        candidates.setEstimated(c.estimatedBefore);
        // The limits 10 and 260 are themselves accepted. A tempo from the estimate replaces a
        // neighbour within 1 bpm, while another tempo leaves that neighbour in place. The estimate
        // moves along if it was the replaced entry or still 0, or if the new tempo is both
        // preferred and almost whole: 120.02 takes over from 90, 120.3 does not.
        candidates.add(c.tempo, c.preferred, c.fromEstimate);
        EXPECT_EQ(entries(candidates), c.after);
        EXPECT_EQ(candidates.estimated(), c.estimatedAfter);
    }
}

TEST(TempoCandidates, ClearAndInsertExact)
{
    TempoCandidates candidates;
    EXPECT_TRUE(candidates.isEmpty());
    candidates.addEstimate(30.f);
    candidates.insertExact(120.5f); // would merge into 120 through add()
    EXPECT_EQ(entries(candidates), (std::vector<float>{30.f, 60.f, 120.f, 120.5f, 240.f}));
    candidates.clear();
    EXPECT_TRUE(candidates.isEmpty());
    // Clearing empties the table but keeps the estimate that addEstimate(30) had chosen.
    EXPECT_EQ(candidates.estimated(), 120.f);
}

TEST(TempoMenu, LabelsAfterAnEstimate)
{
    // An estimate of 30, then the related tempos of the chosen 120.
    TempoCandidates candidates;
    candidates.table().insert(119.56f); // from the estimator's own list
    // Adds 30, 60, 120 and 240. The 120 lies within 1 bpm of 119.56 and replaces it, so no 119.6
    // shows up in the menu.
    candidates.addEstimate(30.f);
    const float x = candidates.estimated();
    // 60 and 240 merge into entries already there, while 180 and 80 are new, which makes six
    // labels.
    for (float f : {0.5f, 2.f, 1.5f, 2.f / 3.f}) candidates.add(x * f, false, false);
    EXPECT_EQ(strings(tempoMenuLabels(candidates.table(), x, x)),
              (std::vector<std::string>{"30.0", "60.0 (half)", "80.0 (two-thirds)",
                                        "120.0 (current)", "180.0 (three/two)", "240.0 (double)"}));
}

TEST(TempoMenu, NotesFollowTheFirstMatchingRule)
{
    const struct {
        const char *name;
        std::set<float> table;
        float reference, estimated;
        std::vector<std::string> labels;
    } cases[] = {
        {"no reference, no notes", {96.f, 120.f}, 0.f, 96.f, {"96.0", "120.0"}},
        {"estimate apart from the current", {96.f, 100.f}, 100.f, 96.f,
         {"96.0 (my estimate)", "100.0 (current)"}},
        {"current wins over estimate", {120.f}, 120.f, 120.f, {"120.0 (current)"}},
        {"half wins over estimate", {60.f}, 120.f, 60.f, {"60.0 (half)"}},
        {"one decimal", {119.56f, 133.33f}, 90.f, 0.f, {"119.6", "133.3"}},
        {"current within 0.1", {120.05f, 120.15f}, 120.f, 0.f, {"120.1 (current)", "120.2"}},
        {"half within 0.15", {60.07f, 60.09f}, 120.f, 0.f, {"60.1 (half)", "60.1"}},
        {"double within 0.15", {240.28f, 240.32f}, 120.f, 0.f, {"240.3 (double)", "240.3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Half and double are judged after scaling the entry to the reference: 60.07 * 2 is 0.14
        // off 120 and gets its note, 60.09 * 2 is 0.18 off and does not. A reference of 0
        // suppresses even the estimate's note.
        EXPECT_EQ(strings(tempoMenuLabels(c.table, c.reference, c.estimated)), c.labels);
    }
}

TEST(TempoMenu, ReadsTheTempoBackFromALabel)
{
    const struct {
        const char *label;
        bool ok;
        double tempo;
    } cases[] = {
        {"96.0 (my estimate)", true, 96.0},
        {"120.0", true, 120.0},
        {"80.0 (two-thirds)", true, 80.0},
        {"133.3 (three/two)", true, 133.3},
        {"&96.0 (current)", true, 96.0}, // accelerator added by a platform theme
        {"", false, 0.0},
        {"(current)", false, 0.0},
        {" 96.0", false, 0.0},
        {"fast (double)", false, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as the opposite of the expected result, so the check fails if the function leaves
        // the flag untouched.
        bool ok = !c.ok;
        // Labels carry one decimal, so a table entry of 133.33 comes back as 133.3.
        const double tempo = tempoFromMenuLabel(QString::fromUtf8(c.label), &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(tempo, c.tempo);
        }
    }
}
