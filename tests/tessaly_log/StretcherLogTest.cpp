/*
 * Tests the logging layer from both ends: the logger that writes lines to standard error, and the
 * StretcherLog front that filters messages by level and passes them on. A recording logger stands
 * in for the output where the filter, the forwarding or the ownership is under test, and a stream
 * capture is used where the printed text matters. The default debug level is shared by the whole
 * process, so a test that changes it has to put it back.
 */
#include "tessaly/StretcherLog.h"

#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tessaly::CerrLogger;
using Tessaly::StretcherLog;
using Tessaly::TessalyStretcher;

// Records each call as text naming the operation that received it.
class RecordingLogger : public TessalyStretcher::Logger
{
public:
    // The leading digit is the number of values passed, so a message sent to the wrong overload
    // shows up in the text: log("c", 1, 2) is stored as 2:c:1,2.
    void log(const char *m, double a, double b) override
    {
        std::ostringstream s;
        s << "2:" << m << ":" << a << "," << b;
        calls.push_back(s.str());
    }
    void log(const char *m, double a) override
    {
        std::ostringstream s;
        s << "1:" << m << ":" << a;
        calls.push_back(s.str());
    }
    void log(const char *m) override { calls.push_back(std::string("0:") + m); }

    std::vector<std::string> calls;
};

// Restores the process-wide default however a test ends.
struct DefaultLevelGuard
{
    // Sets zero rather than a remembered value. Without it the level of -1 left by the test below
    // would silence the default-built log in NoLoggerMeansStandardError, which expects level 0 to
    // print.
    ~DefaultLevelGuard() { TessalyStretcher::setDefaultDebugLevel(0); }
};

TEST(CerrLogger, WritesOneLinePerCallWithTenDigits)
{
    CerrLogger logger;
    // An unusual precision is set first so that the last check can tell whether the logger puts
    // back what it found. The logger itself prints ten significant digits, which turns
    // 123456789012 into 1.23456789e+11.
    std::cerr.precision(3);
    testutil::StreamCapture err;
    logger.log("m");
    logger.log("m", 0.5);
    logger.log("m", 1, 2);
    logger.log("pi", 3.14159265358979);
    logger.log("sizes", 123456789012.0, 1e-12);
    EXPECT_EQ(err.text(),
              "Tessaly: m\n"
              "Tessaly: m: 0.5\n"
              "Tessaly: m: (1, 2)\n"
              "Tessaly: pi: 3.141592654\n"
              "Tessaly: sizes: (1.23456789e+11, 1e-12)\n");
    EXPECT_EQ(std::cerr.precision(), 3);
    // Six is the standard stream default, restored for the tests that follow.
    std::cerr.precision(6);
}

TEST(CerrLogger, LinesFromSeveralThreadsStayWhole)
{
    testutil::StreamCapture err;
    auto logger = std::make_shared<CerrLogger>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([logger, t] {
            for (int i = 0; i < 200; ++i) logger->log("worker and step", t, i);
        });
    }
    // All writers must have finished before the captured text is read.
    for (auto &th : threads) th.join();
    std::istringstream lines(err.text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int worker = -1, step = -1, used = 0;
        // %n stores the characters consumed, and is reached only if the closing bracket matched;
        // otherwise used stays 0. Comparing it with the line length therefore catches both broken
        // lines and lines with another message stuck on the end.
        std::sscanf(line.c_str(), "Tessaly: worker and step: (%d, %d)%n", &worker, &step, &used);
        ASSERT_EQ(used, int(line.size())) << line;
        ASSERT_TRUE(worker >= 0 && worker < 4 && step >= 0 && step < 200) << line;
        ++count;
    }
    EXPECT_EQ(count, 800);
}

TEST(StretcherLog, EachArityReachesItsLoggerOperation)
{
    auto rec = std::make_shared<RecordingLogger>();
    // Level 3 lets all three messages through, so only the forwarding is tested here.
    StretcherLog log(rec, 3);
    log.log(0, "a");
    log.log(1, "b", 0.5);
    log.log(3, "c", 1, 2);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"0:a", "1:b:0.5", "2:c:1,2"}));
}

TEST(StretcherLog, MessagesPassOnlyAtOrBelowTheDebugLevel)
{
    auto rec = std::make_shared<RecordingLogger>();
    StretcherLog log(rec, 0);
    log.log(0, "warning");
    log.log(1, "config", 1.0);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"0:warning"}));

    rec->calls.clear();
    // A negative level silences even level 0 messages.
    log.setDebugLevel(-1);
    log.log(0, "warning");
    EXPECT_TRUE(rec->calls.empty());

    log.setDebugLevel(2);
    log.log(2, "trace");
    log.log(3, "chunk", 1, 2);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"0:trace"}));
}

TEST(StretcherLog, StartsAtTheDefaultLevelAndKeepsIt)
{
    DefaultLevelGuard guard;
    auto rec = std::make_shared<RecordingLogger>();
    StretcherLog before(rec);
    EXPECT_EQ(before.getDebugLevel(), 0);

    // The default is read once, at construction. The earlier log stays at 0, the later one starts
    // at 2, and neither follows further changes.
    TessalyStretcher::setDefaultDebugLevel(2);
    EXPECT_EQ(Tessaly::getDefaultDebugLevel(), 2);
    StretcherLog after(rec);
    EXPECT_EQ(after.getDebugLevel(), 2);
    EXPECT_EQ(before.getDebugLevel(), 0);

    TessalyStretcher::setDefaultDebugLevel(-1);
    EXPECT_EQ(after.getDebugLevel(), 2);
    after.log(2, "still heard");
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"0:still heard"}));
}

TEST(StretcherLog, CopiesKeepTheLoggerAliveAndHaveTheirOwnLevel)
{
    auto rec = std::make_shared<RecordingLogger>();
    std::weak_ptr<RecordingLogger> watch = rec;
    auto original = std::make_unique<StretcherLog>(rec, 1);
    // From here the log owns the recorder alone; the weak pointer only observes it.
    rec.reset();
    ASSERT_FALSE(watch.expired());

    StretcherLog copy(*original);
    copy.setDebugLevel(3);
    EXPECT_EQ(original->getDebugLevel(), 1);
    original.reset();
    ASSERT_FALSE(watch.expired()); // the copy still holds it
    copy.log(3, "late", 7.0);
    // The temporary from lock() lives until the end of the full expression, so the reference to
    // calls stays valid during the comparison.
    EXPECT_EQ(watch.lock()->calls, (std::vector<std::string>{"1:late:7"}));
}

TEST(StretcherLog, PlainCallablesAndEmptyOnes)
{
    std::vector<std::string> seen;
    // The lambdas hold seen by reference, so it is declared before the log and outlives it. The
    // middle callable is left empty on purpose.
    StretcherLog log([&](const char *m) { seen.push_back(m); },
                     StretcherLog::Log1(),
                     [&](const char *m, double, double) { seen.push_back(std::string(m) + "2"); },
                     1);
    log.log(1, "a");
    EXPECT_NO_THROW(log.log(1, "b", 1.0)); // no callable given: ignored
    log.log(1, "c", 1.0, 2.0);
    log.log(2, "d");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c2"}));
}

TEST(StretcherLog, NoLoggerMeansStandardError)
{
    testutil::StreamCapture err;
    // A null logger falls back to standard error instead of dropping messages. The capture is set
    // up before either log is made.
    StretcherLog log(nullptr, 0);
    log.log(0, "R2Stretcher::R2Stretcher: refused", 4.0);
    StretcherLog plain;
    plain.log(0, "default");
    EXPECT_EQ(err.text(), "Tessaly: R2Stretcher::R2Stretcher: refused: 4\n"
                          "Tessaly: default\n");
}

}
