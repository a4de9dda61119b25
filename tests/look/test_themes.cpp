// Themes: the stored choice and its restoring, the platform's own theme,
// the sheet as loaded, the colours code sets, and the window's size.
#include "LookFixture.h"

#include "Themes.h"

#include "BurgerButton.h"
#include "ClickyLabel.h"
#include "ComboThing.h"
#include "DraggableRangeProgressBar.h"
#include "NaiveSvgButton.h"
#include "TessalyLabel.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>

using namespace looktest;
using namespace Vantor;

namespace {

// Writes the choice straight into the settings, so the next makeWindow() finds it as if an earlier
// run had left it. It has to run before the window is made. The group needs no closing, because it
// belongs to this local QSettings alone.
void storeTheme(const QString &name)
{
    QSettings s;
    s.beginGroup("General");
    s.setValue("theme", name);
}

// Adds each action's checked flag as 0 or 1. The count tells a menu with nothing checked, or with
// two entries checked at once, apart from the normal single tick.
int checkedItems(Korrin::ComboThing *selector)
{
    int n = 0;
    for (QAction *a : selector->menu()->actions()) n += a->isChecked();
    return n;
}

}

// Two comparisons decide the code: a sum of red, green and blue below 384 is dark, and among dark
// colours blue must exceed red plus green to give 1 instead of 2. The cases sit right at both
// edges: 60 + 59 = 119 is below a blue of 120, while 60 + 60 is not.
TEST(Themes, SystemThemeCodeFromTheWindowColour)
{
    struct Case { QColor window; int code; };
    const Case cases[] = {
        { QColor(30, 30, 80), 1 },    // dark, blue dominant
        { QColor(40, 40, 40), 2 },    // dark
        { QColor(240, 240, 240), 0 }, // light
        { QColor(128, 128, 127), 2 }, // 383: still dark
        { QColor(128, 128, 128), 0 }, // 384: light
        { QColor(60, 60, 120), 2 },   // r + g = b: blue does not dominate
        { QColor(60, 59, 120), 1 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Themes::systemThemeCode(c.window), c.code) << c.window.name().toStdString();
    }
}

TEST(Themes, AutomaticFollowsThePlatformAndTheOthersAreThemselves)
{
    EXPECT_EQ(Themes::effectiveTheme(Themes::Auto, 0), Themes::Day);
    EXPECT_EQ(Themes::effectiveTheme(Themes::Auto, 1), Themes::Evening);
    EXPECT_EQ(Themes::effectiveTheme(Themes::Auto, 2), Themes::Night);
    // An explicit choice has to win over whatever the platform reports, so each theme is tried
    // with each of the three system codes.
    for (int system = 0; system <= 2; ++system) {
        for (int code : { Themes::Day, Themes::Evening, Themes::Night }) {
            EXPECT_EQ(Themes::effectiveTheme(code, system), code);
        }
    }
}

// Two replacements are at work: the 0.28em padding gains a top padding of 0.18em, and a bottom
// padding of 0.18em drops to 0.08em. The inserted top value must survive the second replacement,
// which is why the expected text still holds 0.18em there.
TEST(Themes, PaddingRewrite)
{
    EXPECT_EQ(Themes::adjustPadding("a { padding: 0.28em; padding-bottom: 0.18em; }"),
              "a { padding: 0.28em;\npadding-top: 0.18em; padding-bottom: 0.08em; }");
    // Case-sensitive, and other values stay.
    EXPECT_EQ(Themes::adjustPadding("Padding: 0.28em; padding: 0.3em; padding-bottom: 0.22em;"),
              "Padding: 0.28em; padding: 0.3em; padding-bottom: 0.22em;");

    // The sheets as loaded must already carry the rewrite. An empty sheet stops the test, since
    // the check for the absent old padding would pass on it for nothing.
    for (int theme : { Themes::Day, Themes::Evening, Themes::Night }) {
        const QString sheet = Themes::loadStyleSheet(theme);
        ASSERT_FALSE(sheet.isEmpty()) << theme;
        EXPECT_TRUE(sheet.contains("padding: 0.28em;\npadding-top: 0.18em;")) << theme;
        EXPECT_TRUE(sheet.contains("padding-bottom: 0.08em;")) << theme;
        EXPECT_FALSE(sheet.contains("padding-bottom: 0.18em;")) << theme;
    }
}

TEST(Themes, EveryImageTheSheetsNameIsThere)
{
    // The capture runs to the first closing bracket, so two images on one line stay separate.
    // Quotes inside the brackets would be captured too and then fail the prefix check.
    static const QRegularExpression url("url\\(([^)]*)\\)");
    for (int theme : { Themes::Day, Themes::Evening, Themes::Night }) {
        int images = 0;
        for (auto m = url.globalMatch(Themes::loadStyleSheet(theme)); m.hasNext();) {
            const QString name = m.next().captured(1);
            EXPECT_TRUE(name.startsWith("icons:")) << name.toStdString();
            const QImage image(name);
            EXPECT_FALSE(image.isNull()) << name.toStdString();
            EXPECT_GE(image.width(), 16) << name.toStdString();
            ++images;
        }
        // Without this count, a sheet in which the pattern matched nothing would pass, as the
        // checks in the loop would never run.
        EXPECT_GE(images, 5) << theme;
    }
}

class ThemeTest : public LookTest {};

TEST_F(ThemeTest, StoredThemeIsRestored)
{
    struct Case { const char *stored; int code; QString label; const char *storedAfter; };
    // An absent or unknown name falls back to Day, and the fallback is written back, so "sepia" is
    // stored as "day" afterwards. Automatic is kept as "auto", but it has no entry in the
    // selector: its label is empty and nothing is checked.
    const Case cases[] = {
        { nullptr, Themes::Day, "Day", "day" },
        { "day", Themes::Day, "Day", "day" },
        { "evening", Themes::Evening, "Evening", "evening" },
        { "night", Themes::Night, "Night", "night" },
        { "sepia", Themes::Day, "Day", "day" },
        { "auto", Themes::Auto, "", "auto" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        // The order matters: the previous window goes, then its settings, and the case's value is
        // stored before makeWindow() reads it.
        closeWindow();
        QSettings().clear();
        if (c.stored) storeTheme(c.stored);
        makeWindow();
        EXPECT_EQ(window->getThemeCode(), c.code);
        auto *selector = child<Korrin::ComboThing>("theme");
        EXPECT_EQ(selector->label()->text(), c.label);
        EXPECT_EQ(checkedItems(selector), c.code == Themes::Auto ? 0 : 1);
        EXPECT_EQ(storedTheme(), c.storedAfter);
        // For the named themes this is the code itself; only the automatic case depends on the
        // platform the test runs on.
        const int effective = Themes::effectiveTheme(c.code, window->getSystemThemeCode());
        EXPECT_EQ(qApp->styleSheet(), Themes::loadStyleSheet(effective));
        EXPECT_TRUE(logSince().contains(QString("Interface::setTheme: theme is %1, effective theme is %2")
                                            .arg(c.code).arg(effective)));
    }
    EXPECT_TRUE(logSince().contains(QString("Interface::setInitialTheme: system theme is %1")
                                        .arg(window->getSystemThemeCode())));
}

TEST_F(ThemeTest, ChoosingNightAppliesItAtOnceAndAgainNextTime)
{
    makeWindow();
    auto *selector = child<Korrin::ComboThing>("theme");
    ASSERT_EQ(selector->count(), 3);
    EXPECT_EQ(selector->text(2), "Night");
    // Triggering the action takes the same signal path as a click in the menu, which a direct call
    // to themeOptChanged() would skip.
    selector->menu()->actions()[2]->trigger(); // as the user picks it

    EXPECT_EQ(window->getThemeCode(), Themes::Night);
    EXPECT_EQ(storedTheme(), "night");
    EXPECT_EQ(qApp->styleSheet(), Themes::loadStyleSheet(Themes::Night));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#181818"));

    // The settings are not cleared here, so the second window stands for the next launch. The
    // selector is looked up again because the earlier pointer belongs to the first window.
    makeWindow();
    EXPECT_EQ(window->getThemeCode(), Themes::Night);
    EXPECT_EQ(child<Korrin::ComboThing>("theme")->label()->text(), "Night");
}

TEST_F(ThemeTest, DarkThemesLightEveryIconAndDayDoesNot)
{
    makeWindow();
    for (int index = 0; index < 3; ++index) {
        window->themeOptChanged(index);
        // The selector counts from 0 and the theme codes for its entries from 1, so index 0 is
        // Day.
        const int code = index + 1;
        SCOPED_TRACE(code);
        const Themes::WidgetColours colours = Themes::widgetColours(code);
        const bool light = code != Themes::Day;
        EXPECT_EQ(colours.lightIcons, light);

        QList<Korrin::NaiveSvgButton *> buttons = window->findChildren<Korrin::NaiveSvgButton *>();
        int comboButtons = 0;
        for (Korrin::NaiveSvgButton *b : buttons) {
            EXPECT_EQ(b->isHighlighted(), light) << b->objectName().toStdString();
            comboButtons += b->objectName() == "combobutton";
        }
        EXPECT_GE(comboButtons, 5) << "engine, stereo, crispness, theme and device selectors";
        // The loop above checks only the buttons it finds; this makes sure that these were among
        // them.
        for (const char *name : { "rewind", "play", "loop", "bpmMenuButton", "bpmLock", "taptempo", "dragbutton" }) {
            EXPECT_NE(window->findChild<Korrin::NaiveSvgButton *>(name), nullptr) << name;
        }

        EXPECT_EQ(child<Korrin::TessalyLabel>("strip")->fillColour(), colours.stripFill);
        EXPECT_EQ(child<Korrin::TessalyLabel>("strip")->bottomPad(), 12);
        EXPECT_EQ(child<Korrin::BurgerButton>("more")->lineColour(), colours.burgerLines);
        EXPECT_EQ(child<Korrin::DraggableRangeProgressBar>("playprogress")->handleColour(), colours.barHandles);
        // The light wordmark on the dark themes, the white one on Day's blue.
        EXPECT_GT(Themes::contrastRatio(colours.stripFill, colours.stripStroke), 4.5);
    }
}

TEST_F(ThemeTest, ApplyingAThemeWithThePanelOpenKeepsTheCompactWidthRight)
{
    makeWindow();
    const int dayCompact = window->width();
    EXPECT_EQ(dayCompact, window->getCompactWidth());

    window->toggleExtras();
    const int open = window->width();
    ASSERT_GT(open, dayCompact);

    // Day comes last so that the width and palette checks after the loop can compare with the
    // state at the start.
    for (int index : { 2, 1, 0 }) {
        window->themeOptChanged(index);
        SCOPED_TRACE(index);
        // isVisibleTo() asks whether the box would show if the window did, so the answer does not
        // depend on the window being on screen.
        EXPECT_TRUE(child<QWidget>("speedbox")->isVisibleTo(window.get())) << "the panel stays open";
        EXPECT_TRUE(child<QWidget>("more")->property("checked").toBool());
        EXPECT_EQ(window->size(), window->sizeHint());
        // Equal limits mean a fixed size, which has to be set anew for each theme or the old
        // theme's size would stay in force.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_LT(window->getCompactWidth(), window->width()) << "measured without the panel";

        // Closing the panel proves the compact width that was worked out while it was open; the
        // second toggle reopens it for the next theme.
        window->toggleExtras();
        EXPECT_EQ(window->width(), window->getCompactWidth());
        EXPECT_EQ(window->width(), window->sizeHint().width());
        window->toggleExtras();
    }
    EXPECT_EQ(window->getCompactWidth(), dayCompact) << "back to Day, back to its width";
    // A palette left over from Night would show here on a light platform: #181818 sums to 72,
    // which reads as 2.
    EXPECT_EQ(Themes::systemThemeCode(QApplication::palette().color(QPalette::Window)),
              window->getSystemThemeCode()) << "Day gives the platform's palette back";
}

TEST_F(ThemeTest, DurationFromIsAsWideAsDurationTo)
{
    makeWindow();
    for (int index = 0; index < 3; ++index) {
        window->themeOptChanged(index);
        QWidget *from = child<QWidget>("durfrom");
        const QList<QDoubleSpinBox *> spins = window->findChildren<QDoubleSpinBox *>();
        QDoubleSpinBox *to = nullptr;
        for (QDoubleSpinBox *s : spins) {
            // The box is found by its suffix, and the last match wins.
            if (s->suffix() == " sec") to = s;
        }
        ASSERT_NE(to, nullptr);
        // Equal minimum and maximum pin the width. The size hint can change with the sheet, so it
        // is compared again after each theme.
        EXPECT_EQ(from->minimumWidth(), to->sizeHint().width());
        EXPECT_EQ(from->maximumWidth(), to->sizeHint().width());
    }
}
