// Dropping files on the window, the recent-files list, and exporting the
// processed section by drag.
#include "WindowFixture.h"

#include "RecentFiles.h"
#include "Settings.h"

#include "DragLabel.h"
#include "NaiveSvgButton.h"

#include "zmaudiostream/AudioReadStream.h"
#include "zmaudiostream/AudioReadStreamFactory.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <QDir>

#include <cmath>
#include <memory>

using namespace windowtest;
using namespace Vantor;

namespace {

// Delivers the enter event first, as Qt does for a real drag, and sends the drop only if the
// window accepted it. ASSERT_TRUE returns from this helper alone, so after a refusal the calling
// test goes on and its own checks must notice. Both events borrow the data, so the caller keeps it
// alive.
void drop(QWidget *window, QMimeData *data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

// Counts frames by decoding the whole file rather than relying on a length in its header. The
// buffer holds 4096 frames times the channel count because samples come interleaved, and a read of
// 0 ends the loop.
int64_t framesIn(const QString &path)
{
    std::unique_ptr<brindlewick::AudioReadStream> s(
        brindlewick::AudioReadStreamFactory::createReadStream(path.toStdString()));
    std::vector<float> buffer(4096 * s->getChannelCount());
    int64_t total = 0;
    for (size_t n; (n = s->getInterleavedFrames(4096, buffer.data())) > 0;) total += int64_t(n);
    return total;
}

}

TEST_F(WindowTest, DroppedFilesOpenTheFirstOnly)
{
    const QString a = writeTone(dir.path() + "/a.wav", 0.5);
    const QString b = writeTone(dir.path() + "/b.wav", 0.5);
    const QString c = writeTone(dir.path() + "/c.wav", 0.5);

    QMimeData three;
    // b comes first on purpose: choosing by name would open a.wav, choosing the last c.wav.
    three.setUrls({ QUrl::fromLocalFile(b), QUrl::fromLocalFile(a), QUrl::fromLocalFile(c) });
    drop(window.get(), &three);
    EXPECT_EQ(processor->getFileName(), b);
    EXPECT_EQ(logSince().filter("Processor::open(").size(), 1);

    // A path as plain text, as an editor drags it.
    QMimeData text;
    text.setText(c);
    drop(window.get(), &text);
    EXPECT_EQ(processor->getFileName(), c);

    // Anything else is not taken.
    QMimeData image;
    image.setData("image/png", "x");
    // Sent by hand because drop() asserts acceptance, and here the refusal is the expected result.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(WindowTest, RecentFilesKeepTheTenLatest)
{
    auto &recent = Korrin::RecentFiles::getInstance();
    window->openMostRecent(); // empty list: nothing happens
    EXPECT_EQ(processor->getReadStatus(), Processor::NoFile);

    // Eleven paths go into a list of ten, so f0 falls off the end. The files are never created;
    // the list deals in paths alone.
    for (int i = 0; i < 11; ++i) recent.addFile(dir.path() + QString("/f%1.wav").arg(i));
    recent.addFile(dir.path() + "/f5.wav"); // moves to the front, no duplicate
    const QStringList list = recent.getRecent();
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), dir.path() + "/f5.wav");
    EXPECT_EQ(list.count(dir.path() + "/f5.wav"), 1);
    EXPECT_FALSE(list.contains(dir.path() + "/f0.wav"));
    // The order is now f5, f10, f9, f8, f7, f6, f4, f3, f2, f1, so index 9 holds f1. Reading
    // through QSettings checks the stored copy, not just the list in memory.
    EXPECT_EQ(QSettings().value("Recent Files/recent-file-9").toString(), dir.path() + "/f1.wav");

    // Loading stops at the first empty key.
    QSettings s;
    for (int i = 0; i < 10; ++i) s.setValue(QString("Recent Files/recent-file-%1").arg(i), QString());
    for (int i = 0; i < 4; ++i) s.setValue(QString("Recent Files/recent-file-%1").arg(i), QString("/x/%1.wav").arg(i));
    // Keys 0 to 3 are filled and 4 is empty, so this entry lies beyond the gap: reload() must give
    // 4 paths, not 5.
    s.setValue("Recent Files/recent-file-6", "/x/6.wav");
    s.sync();
    recent.reload();
    EXPECT_EQ(recent.getRecent().size(), 4);

    // Ctrl+R opens the most recent.
    const QString tone = writeTone(dir.path() + "/recent.wav", 0.5);
    recent.addFile(tone);
    window->openMostRecent();
    EXPECT_EQ(processor->getFileName(), tone);
}

TEST_F(WindowTest, DragExportWritesTheProcessedSectionAndCancelLeavesNothing)
{
    openAndLoad(writeTone(dir.path() + "/song.wav", 3.0));
    processor->setTimeRatio(1.25);
    window->setRangeStart(0.25f);
    window->setRangeEnd(0.75f);
    auto *button = child<Korrin::NaiveSvgButton>("dragbutton");
    auto *label = child<Korrin::DragLabel>("draglabel");
    // Kept to compare with later, since both a finished and a cancelled export must bring this
    // text back.
    const QString idleTip = button->toolTip();
    EXPECT_TRUE(idleTip.startsWith("Drag output:\n"));

    button->click();
    EXPECT_EQ(button->toolTip(), "Click to cancel");
    EXPECT_FALSE(child<QProgressBar>("dragprogress")->isHidden());
    ASSERT_TRUE(waitFor([&] { return label->text() == "Drag file from here"; }, 30000));
    EXPECT_EQ(button->toolTip(), idleTip);
    const QString exported = label->path();
    ASSERT_TRUE(QFileInfo::exists(exported));
    EXPECT_TRUE(exported.endsWith(".wav"));
    const int blocks = processor->getBlockCount();
    // Each range end is rounded down to a whole block before subtracting. With 517 blocks the ends
    // are 387 and 129, so the section is 258 * 256 = 66048 frames, and the 1.25 ratio makes 82560.
    // Rounding only the difference could give another count.
    const int64_t section = int64_t(std::floor(blocks * 0.75f)) * 256 - int64_t(std::floor(blocks * 0.25f)) * 256;
    EXPECT_EQ(framesIn(exported), std::llround(double(section) * 1.25));

    // A change of speed makes the export stale: it goes.
    window->speedUp();
    EXPECT_TRUE(label->path().isEmpty());
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(exported));

    // Cancelling restores the button and leaves no file.
    button->click();
    // No events are processed between the two clicks, so the cancel reaches an export that has
    // only just been started.
    button->click();
    EXPECT_EQ(button->toolTip(), idleTip);
    EXPECT_FLOAT_EQ(button->drawing().elements().first().strokeWidth, 2.66f);
    // Runs the event loop for a while, so that a late result from the cancelled export would show
    // up in the checks below.
    QTest::qWait(300);
    EXPECT_TRUE(label->path().isEmpty());
    // A cancelled export gives no path to look for, so the whole directory of the earlier export
    // must be empty.
    EXPECT_TRUE(QDir(QFileInfo(exported).absolutePath()).entryList(QDir::Files).isEmpty());

    // A finished export goes with the window.
    button->click();
    ASSERT_TRUE(waitFor([&] { return !label->path().isEmpty(); }, 30000));
    // Read before closeWindow(), because the label belongs to the window.
    const QString last = label->path();
    closeWindow();
    EXPECT_FALSE(QFileInfo::exists(last));
}
