// The help book and window, and the About, Welcome and What's New dialog.
#include "LookFixture.h"

#include "AboutDialog.h"
#include "HelpWindow.h"
#include "Themes.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTimer>

using namespace looktest;
using namespace Vantor;

namespace {

// A file that can't be opened reads as an empty string, so a test that looks for text in it fails
// on that text.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every href and src of a page.
QStringList links(const QString &html)
{
    QStringList found;
    // Matches only values in double quotes and captures what lies between them, so
    // href="tempo.html" yields tempo.html.
    static const QRegularExpression attribute("(?:href|src)=\"([^\"]*)\"");
    for (auto m = attribute.globalMatch(html); m.hasNext();) found << m.next().captured(1);
    return found;
}

// Runs `action` and accepts every modal dialog it opens, noting their
// titles.
QStringList acceptDialogs(const std::function<void()> &action)
{
    QStringList titles;
    QTimer timer;
    timer.setInterval(10);
    // A modal dialog holds up `action` in an event loop of its own, and the timer still fires
    // inside that loop. Each tick accepts the dialog that is active at that moment, which lets
    // `action` go on; a tick with no modal widget does nothing.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            if (auto *d = qobject_cast<QDialog *>(w)) {
                titles << d->windowTitle();
                d->accept();
            }
        }
    });
    // Has to run before the action, which would otherwise wait for a user at its first dialog.
    timer.start();
    action();
    return titles;
}

// The pages the book must at least contain. Further pages may exist, and the link test covers them
// too, because it walks the folder and not this list.
const QStringList listedPages = { "help.html", "tempo.html", "tempo-lock.html", "tap-tempo.html",
                                  "duration.html", "pitch.html", "options.html", "range.html",
                                  "drag-out.html", "batch.html", "copyrights.html", "newer.html",
                                  "shortcuts.html", "command-line.html" };

}

class HelpTest : public LookTest {};

TEST_F(HelpTest, LanguageLookupFallsBackToEnglish)
{
    // Neither de-AT nor its short form de has a folder, so all three steps of the lookup run and
    // leave their lines in the log.
    EXPECT_EQ(Help::findLanguage({ "de-AT" }), "en");
    const QStringList log = logSince();
    const QStringList expected = { "Looking for help for language: de-AT in :/help/de-AT",
                                   "Looking for help for short language: de in :/help/de",
                                   "Using fallback help for language: en" };
    for (const QString &line : expected) EXPECT_TRUE(log.contains(line)) << line.toStdString();
    // Lines that are merely present could be in any order; comparing their positions proves the
    // full name is tried before the short one and the fallback comes last.
    EXPECT_LT(log.indexOf(expected[0]), log.indexOf(expected[1]));
    EXPECT_LT(log.indexOf(expected[1]), log.indexOf(expected[2]));

    // The result is "en" in all of these calls, so only the log tells the routes apart. Here en-GB
    // is shortened to en; in the next call fr-FR and fr both fail and the second entry of the list
    // matches by its full name. contains() compares whole lines, so the similar messages can't
    // stand in for each other.
    EXPECT_EQ(Help::findLanguage({ "en-GB", "en" }), "en");
    EXPECT_TRUE(logSince().contains("Using help for short language: en"));
    EXPECT_EQ(Help::findLanguage({ "fr-FR", "en" }), "en");
    EXPECT_TRUE(logSince().contains("Using help for language: en"));
}

TEST_F(HelpTest, AustrianGermanUserSeesTheEnglishBook)
{
    // Holds the default locale of the moment. It is put back before the first assertion, since a
    // failed ASSERT returns at once and would leave later tests with the Austrian locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Austria));
    makeWindow();
    window->help();
    QLocale::setDefault(before);

    HelpWindow *help = HelpWindow::instance();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->browser()->toPlainText().contains("Getting started"));
    EXPECT_TRUE(logSince().contains("Using fallback help for language: en"));
    help->hide();
}

TEST(Mustache, PlatformSectionsAndVariables)
{
    const QVariantMap context = Help::context();
    // The expected texts are those of a Linux build: sections for the other platforms vanish with
    // their content, and a section opened with ^ is kept only when its name is false.
    EXPECT_EQ(Help::render("[{{#macos}}Finder{{/macos}}]", context), "[]");
    EXPECT_EQ(Help::render("[{{#windows}}Explorer{{/windows}}]", context), "[]");
    EXPECT_EQ(Help::render("[{{#linux}}Files{{/linux}}]", context), "[Files]");
    EXPECT_EQ(Help::render("{{platform}}", context), "linux");
    EXPECT_EQ(Help::render("v{{version}}", context), "v3.0.3");
    EXPECT_EQ(Help::render("{{^macos}}Ctrl{{/macos}}{{^linux}}Cmd{{/linux}}", context), "Ctrl");
    // Two braces escape HTML characters and three insert the value as it is.
    EXPECT_EQ(Help::render("{{platform}} & {{{platform}}}", { { "platform", "<b>" } }), "&lt;b&gt; & <b>");

    QString error;
    // A template that can't be parsed comes back unchanged with the error set. The next call shows
    // that a good one clears the error, so the same string can be used again.
    EXPECT_EQ(Help::render("{{#linux}}unclosed", context, &error), "{{#linux}}unclosed");
    EXPECT_FALSE(error.isEmpty());
    Help::render("fine", context, &error);
    EXPECT_TRUE(error.isEmpty());
}

TEST(HelpLinks, RelativeLinksBecomeResourceLinks)
{
    struct Case { const char *in, *out; };
    // Only relative targets in href and src gain the folder of the page they stand on. Targets
    // with a scheme, absolute paths, bare fragments and other attributes stay as they are.
    const Case cases[] = {
        { "<a href=\"tempo.html\">", "<a href=\"qrc:/help/en/tempo.html\">" },
        { "<img src=\"snaps/any/main-window.png\">", "<img src=\"qrc:/help/en/snaps/any/main-window.png\">" },
        { "<a href=\"https://quorvel.com/\">", "<a href=\"https://quorvel.com/\">" },
        { "<img src=\"icons:help-play.png\">", "<img src=\"icons:help-play.png\">" },
        { "<a href=\"/etc/motd\">", "<a href=\"/etc/motd\">" },
        { "<a href=\"#top\">", "<a href=\"#top\">" },
        { "<a name=\"tempo.html\">", "<a name=\"tempo.html\">" },
    };
    for (const Case &c : cases) EXPECT_EQ(Help::absoluteLinks(c.in, ":/help/en/help.html"), c.out) << c.in;

    // The language folder is put in only where it is absent: help.html becomes en/help.html, a
    // path already under en keeps its form, and an empty language adds nothing.
    EXPECT_EQ(Help::resourcePath(QUrl("qrc:/help/help.html"), "en"), ":/help/en/help.html");
    EXPECT_EQ(Help::resourcePath(QUrl("qrc:/help/en/tempo.html"), "en"), ":/help/en/tempo.html");
    EXPECT_EQ(Help::resourcePath(QUrl("qrc:/help/help.html"), ""), ":/help/help.html");
}

TEST_F(HelpTest, ProcessingAPageOrRefusingIt)
{
    // Refusal shows as an empty URL plus a line in the log, once for a wrong scheme and once for a
    // page that doesn't exist.
    EXPECT_TRUE(Help::processUrl(QUrl("https://quorvel.com/help.html"), "en").isEmpty());
    EXPECT_TRUE(logSince().contains("ERROR: qrc URL expected"));
    EXPECT_TRUE(Help::processUrl(QUrl("qrc:/help/missing.html"), "en").isEmpty());
    EXPECT_TRUE(logSince().contains(
        "ERROR: Unable to read from URL qrc:/help/missing.html (resource path :/help/en/missing.html)"));

    const QUrl shown = Help::processUrl(QUrl("qrc:/help/help.html"), "en");
    ASSERT_TRUE(shown.isLocalFile());
    // The text is read now because the next page processed overwrites this same file.
    const QString page = readAll(shown.toLocalFile());
    EXPECT_TRUE(page.contains("href=\"qrc:/help/en/tempo.html\""));
    EXPECT_TRUE(page.contains("version 3.0.3 for linux"));
    EXPECT_FALSE(page.contains("{{"));
    EXPECT_TRUE(logSince().contains("processUrl: url is qrc:/help/help.html"));

    // One temporary file for every page.
    EXPECT_EQ(Help::processUrl(QUrl("qrc:/help/en/tempo.html"), "en"), shown);
    // The address is unchanged, so only the content shows that the second page has replaced the
    // first.
    EXPECT_TRUE(readAll(shown.toLocalFile()).contains("<h1>Speed and tempo</h1>"));
}

TEST_F(HelpTest, OpeningHelpTwiceShowsOneWindowAndFollowsLinks)
{
    makeWindow();
    window->help();
    HelpWindow *help = HelpWindow::instance();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->objectName(), "help");
    EXPECT_EQ(help->windowTitle(), "Tessaly Audio - Help");
    EXPECT_EQ(help->aboutButton()->text(), "About Tessaly Audio...");
    EXPECT_TRUE(help->aboutButton()->icon().isNull());
    EXPECT_GE(help->width(), 730);
    EXPECT_GE(help->height(), 600);
    EXPECT_TRUE(help->browser()->toPlainText().contains("Getting started"));

    // A link in the index shows the processed tempo page, whose own links
    // point into the English folder again.
    emit help->browser()->anchorClicked(QUrl("qrc:/help/en/tempo.html"));
    // The signal is emitted by hand in place of a mouse click, so this covers what the window does
    // with a link and not where the link is drawn.
    EXPECT_TRUE(help->browser()->toPlainText().contains("The speed dial"));
    EXPECT_TRUE(help->browser()->toHtml().contains("qrc:/help/en/tap-tempo.html"));

    help->hide();
    // The tempo page was showing when the window was hidden. Opening help again must reuse that
    // window and yet start from the index.
    window->help();
    EXPECT_EQ(HelpWindow::instance(), help);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->browser()->toPlainText().contains("Getting started")) << "the index again";
    int windows = 0;
    // Each comparison adds 0 or 1. Counting all top-level widgets would also reveal a second help
    // window that instance() doesn't return.
    for (QWidget *w : QApplication::topLevelWidgets()) windows += w->objectName() == "help";
    EXPECT_EQ(windows, 1);
    help->hide();
}

TEST_F(HelpTest, HelpLinksFollowTheTheme)
{
    makeWindow();
    window->help();
    HelpWindow *help = HelpWindow::instance();
    ASSERT_NE(help, nullptr);
    // The option index starts at 0 and the theme codes at 1, hence index + 1 for the expected link
    // colour. Each change must also leave the page's text in place.
    for (int index = 0; index < 3; ++index) {
        window->themeOptChanged(index);
        EXPECT_TRUE(help->browser()->document()->defaultStyleSheet().contains(
            Themes::widgetColours(index + 1).link.name()));
        EXPECT_TRUE(help->browser()->toPlainText().contains("Getting started"));
    }
    help->hide();
}

TEST(HelpBook, EveryLinkOfEveryPageResolves)
{
    // Links such as help:help.css are looked up as files further down, so the search paths have to
    // be set first.
    Help::registerSearchPaths("en");
    QSet<QString> pages;
    // Collects bare file names from this one folder, without descending into others.
    for (QDirIterator it(":/help/en", { "*.html" }); it.hasNext();) pages << QFileInfo(it.next()).fileName();
    for (const QString &page : listedPages) EXPECT_TRUE(pages.contains(page)) << page.toStdString();

    QSet<QString> reached;
    int checked = 0;
    for (const QString &page : pages) {
        SCOPED_TRACE(page.toStdString());
        const QString path = ":/help/en/" + page;
        QString error;
        // Templates are rendered first and links made absolute afterwards, so links inside a
        // section for another platform are gone before they could be checked.
        const QString html = Help::absoluteLinks(Help::render(readAll(path), Help::context(), &error), path);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(html.contains("href=\"help:help.css\"")) << "every page takes the book's style";
        if (page != "help.html") {
            EXPECT_TRUE(html.contains("href=\"qrc:/help/en/help.html\"")) << "back to the contents";
        }
        for (const QString &link : links(html)) {
            ++checked;
            if (link.startsWith("https://")) continue; // out of the book
            QString file = link;
            // Dropping the three letters of qrc leaves the colon, which is the form QFile wants:
            // qrc:/help/en/tempo.html becomes :/help/en/tempo.html.
            if (link.startsWith("qrc:")) file = link.mid(3);
            else ASSERT_TRUE(link.startsWith("icons:") || link.startsWith("help:")) << link.toStdString();
            EXPECT_TRUE(QFile::exists(file)) << link.toStdString();
            if (file.endsWith(".png")) {
                // A picture must also decode; a damaged file would pass the check for existence.
                EXPECT_FALSE(QImage(file).isNull()) << link.toStdString();
            }
            if (file.endsWith(".html")) reached << QFileInfo(file).fileName();
        }
    }
    // Guards against a pass with nothing tested, as when the pattern stops matching. Links that
    // leave the book are included in the count.
    EXPECT_GT(checked, 100);
    // Every page but the notice of a newer version can be reached.
    for (const QString &page : pages) {
        // The index is where readers start, so it needs no link to count as reachable.
        if (page != "newer.html" && page != "help.html") {
            EXPECT_TRUE(reached.contains(page)) << page.toStdString();
        }
    }
    // Read without rendering, as the three numbered places must stand in the page itself, in this
    // order.
    EXPECT_TRUE(readAll(":/help/en/newer.html")
                    .contains("This is %1 version %2.  A newer version (%3) is now available."));
}

TEST(HelpBook, CopyrightsNameEveryLinkedLibrary)
{
    const QString page = readAll(":/help/en/copyrights.html");
    for (const char *library : { "Qt 5", "PortAudio", "libsamplerate", "FFTW", "opusfile", "libopusenc",
                                 "libogg", "libavformat", "libavcodec", "libavutil", "libswresample",
                                 "Vamp plugin SDK", "Mustache" }) {
        EXPECT_TRUE(page.contains(library)) << library;
    }
}

TEST_F(HelpTest, AboutDialogTexts)
{
    // `content` tells whether the type has a second text below the top one; About has the top text
    // alone.
    struct Case { AboutDialog::Type type; const char *title; bool content; };
    const Case cases[] = {
        { AboutDialog::About, "About Tessaly Audio", false },
        { AboutDialog::Welcome, "Welcome", true },
        { AboutDialog::WhatsNew, "Tessaly Audio", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        AboutDialog dialog(c.type);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_TRUE(dialog.topText().contains("Tessaly Audio v3.0.3"));
        EXPECT_EQ(dialog.contentText().isEmpty(), !c.content);
        for (const QString &text : { dialog.topText(), dialog.contentText() }) {
            EXPECT_FALSE(text.contains("@VERSION@"));
            EXPECT_FALSE(text.contains("@YEAR@"));
        }
        EXPECT_EQ(dialog.findChildren<QPushButton *>().size(), 1) << "one OK button";
    }
    EXPECT_TRUE(AboutDialog(AboutDialog::About).topText().contains("2019&ndash;2023 Quorvel"));
    // Looked at after every type has been built, so it holds for all of them, including About with
    // its empty second text.
    EXPECT_FALSE(logSince().contains("WARNING: introDoc and moreDoc both empty!"));

    EXPECT_TRUE(AboutDialog::page("no-such-page").isEmpty());
    EXPECT_TRUE(logSince().contains("WARNING: Help file about:no-such-page.html not found"));
}

TEST_F(HelpTest, WelcomeOnFirstRunWhatsNewAfterAnotherVersionElseNothing)
{
    // A null lastRun leaves the key unset, which differs from storing an empty string: the first
    // brings up Welcome, the second What's New.
    struct Case { const char *lastRun; QStringList dialogs; };
    const Case cases[] = {
        { nullptr, { "Welcome" } },          // never run before
        { "", { "Tessaly Audio" } },         // --whats-new
        { "3.0.2", { "Tessaly Audio" } },    // an older version
        { "3.0.3", {} },                     // this version again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastRun ? c.lastRun : "absent");
        // The old window goes before the settings are cleared, so nothing it might store while
        // closing can carry over into this case.
        closeWindow();
        QSettings().clear();
        if (c.lastRun) {
            // The version has to be stored before the window is made and welcome() chooses what to
            // show.
            QSettings s;
            s.beginGroup("Version");
            s.setValue("Last Run Version", QString(c.lastRun));
        }
        makeWindow();
        // Welcome and what's new do not hold up the start: they show and
        // the call returns.
        window->welcome();
        QCoreApplication::processEvents();
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Only visible dialogs count, and each is closed once noted, so that it isn't found
            // again in the next case.
            if (qobject_cast<AboutDialog *>(w) && w->isVisible()) {
                shown << w->windowTitle();
                w->close();
            }
        }
        QCoreApplication::processEvents();
        // The lists must be equal, so an empty one demands that no dialog came up at all.
        EXPECT_EQ(shown, c.dialogs);
    }
}

TEST_F(HelpTest, HelpWindowOffersAbout)
{
    makeWindow();
    window->help();
    HelpWindow *help = HelpWindow::instance();
    ASSERT_NE(help, nullptr);
    // The About dialog opened from here is modal, so the click returns only after the helper has
    // accepted it. Comparing the whole list also rules out a second dialog.
    EXPECT_EQ(acceptDialogs([&] { help->aboutButton()->click(); }), QStringList{ "About Tessaly Audio" });
    help->hide();
}
