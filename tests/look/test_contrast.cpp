// Text contrast in every theme, computed from the colours the style sheets
// and the palettes name: body text at least 4.5 : 1 against everything it
// is drawn on, disabled text at least 3 : 1.
#include "Themes.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>

using namespace Vantor;

namespace {

// selector -> property -> value, from a sheet's text.
using Rules = QMap<QString, QMap<QString, QString>>;

// Takes the sheet by value because it strips the comments from its own copy. Rules for the same
// selector are merged property by property, the later value winning; there is no cascade or
// inheritance, so a lookup finds only what is written under that very selector.
Rules parse(QString sheet)
{
    // Comments go first, since braces, commas or semicolons inside one would upset the splitting
    // below. The match is lazy, so it stops at the first end mark and keeps the rules between two
    // comments.
    sheet.remove(QRegularExpression("/\\*.*?\\*/", QRegularExpression::DotMatchesEverythingOption));
    Rules rules;
    static const QRegularExpression rule("([^{}]+)\\{([^{}]*)\\}");
    for (auto m = rule.globalMatch(sheet); m.hasNext();) {
        const auto match = m.next();
        // A list such as "QMenu, QToolTip" stores the same declarations under each name.
        // simplified() reduces line breaks and runs of spaces to one space, so the lookups can use
        // a single spelling.
        for (const QString &selector : match.captured(1).split(',')) {
            auto &properties = rules[selector.simplified()];
            for (const QString &declaration : match.captured(2).split(';')) {
                const int colon = declaration.indexOf(':');
                // Skips the blank piece that follows the last semicolon of a block.
                if (colon < 0) continue;
                // Only the first colon separates name from value, so a value that holds a colon
                // itself, such as url(icons:x.png), stays whole.
                properties[declaration.left(colon).trimmed()] = declaration.mid(colon + 1).trimmed();
            }
        }
    }
    return rules;
}

// Every colour a value names: one for a solid colour, each stop of a
// gradient.
QList<QColor> colours(const QString &value)
{
    QList<QColor> list;
    // Only six-digit colours are found. The word boundary keeps the first six digits of an
    // eight-digit value from being taken for a colour, and names or three-digit forms give
    // nothing, which get() reports as a failure.
    static const QRegularExpression hex("#[0-9a-fA-F]{6}\\b");
    for (auto m = hex.globalMatch(value); m.hasNext();) list << QColor(m.next().captured(0));
    return list;
}

struct Theme
{
    int code;
    const char *name;
    Rules rules;

    // A missing colour is reported here with its theme, selector and property, but the test goes
    // on with an empty list. worst() turns that list into 0, so the pair that needed the colour
    // fails too instead of being skipped.
    QList<QColor> get(const QString &selector, const QString &property) const
    {
        const QList<QColor> c = colours(rules.value(selector).value(property));
        EXPECT_FALSE(c.isEmpty()) << name << ": " << selector.toStdString() << " { " << property.toStdString() << " }";
        return c;
    }
    // Asks without recording a failure, for rules that a theme may leave out.
    bool has(const QString &selector, const QString &property) const
    {
        return rules.value(selector).contains(property);
    }
    // A rule's own background, or else that of the rule it refines.
    QList<QColor> background(const QString &selector, const QString &fallback) const
    {
        return has(selector, "background") ? get(selector, "background") : get(fallback, "background");
    }
};

Theme load(int code, const char *name)
{
    return { code, name, parse(Themes::loadStyleSheet(code)) };
}

// Compares every foreground with every background and keeps the lowest ratio, so a gradient is
// judged by its least readable stop: one text colour on a three-stop gradient gives three ratios.
// The search starts at 21, the highest ratio there can be. An empty list returns 0, or else a
// missing colour would pass as perfect contrast.
double worst(const QList<QColor> &fg, const QList<QColor> &bg)
{
    double w = 21;
    for (const QColor &f : fg) {
        for (const QColor &b : bg) w = std::min(w, Themes::contrastRatio(f, b));
    }
    return fg.isEmpty() || bg.isEmpty() ? 0 : w;
}

}

// Checks the measure itself before the themes rely on it. The ends of the scale follow from the
// formula: white on black is (1 + 0.05) / (0 + 0.05) = 21, and a colour on itself is 1. The greys
// lie near the two limits used below: 4.48 just misses 4.5, while 3.19 just passes 3.
TEST(Contrast, RatioOfKnownPairs)
{
    EXPECT_NEAR(Themes::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Themes::contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(Themes::contrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(Themes::contrastRatio(QColor("#909090"), Qt::white), 3.19, 0.01);
}

TEST(Contrast, TextInEveryThemeMeetsTheThresholds)
{
    const Theme themes[] = { load(Themes::Day, "Day"), load(Themes::Evening, "Evening"),
                             load(Themes::Night, "Night") };
    for (const Theme &t : themes) {
        SCOPED_TRACE(t.name);
        // Without any rules each lookup below would fail in turn, so an empty sheet ends the test
        // at once.
        ASSERT_FALSE(t.rules.isEmpty());

        // Everything the window's own text lies on.
        QList<QColor> surfaces = t.get("QMainWindow#vantor", "background");
        surfaces += t.get("#vantor QFrame#mainFrame", "background");
        surfaces += t.get("#vantor QFrame#extras", "background");
        surfaces += t.get("#vantor QGroupBox", "background");
        // These boxes need no background of their own. One that has it adds a surface; one without
        // adds nothing, and get() is not called, as it would record a failure.
        for (const char *box : { "speedbox", "pitchbox", "optbox", "miscbox" }) {
            const QString selector = QString("#vantor QGroupBox#%1").arg(box);
            if (t.has(selector, "background")) surfaces += t.get(selector, "background");
        }
        surfaces += t.get("#vantor QLineEdit", "background");
        surfaces += t.get("#vantor QProgressBar", "background");

        // One row holds a label for the failure message, the text colours, everything they are
        // drawn on and the lowest ratio allowed.
        struct Pair { QString what; QList<QColor> fg, bg; double least; };
        const QList<QColor> text = t.get("#vantor QWidget", "color");
        const QList<QColor> menu = t.get("QMenu", "background");
        const QList<QColor> browser = t.get("QDialog#help QTextBrowser", "background");
        const QList<Pair> pairs = {
            { "window text", text, surfaces, 4.5 },
            { "disabled window text", t.get("#vantor QWidget:disabled", "color"), surfaces, 3 },
            { "fields", t.get("#vantor QLineEdit", "color"), t.get("#vantor QLineEdit", "background"), 4.5 },
            { "selected text", t.get("#vantor QLineEdit", "selection-color"),
              t.get("#vantor QLineEdit", "selection-background-color"), 4.5 },
            { "buttons", t.get("#vantor QPushButton#load", "color"),
              t.background("#vantor QPushButton#load", "#vantor QPushButton#load"), 4.5 },
            { "disabled buttons", t.get("#vantor QPushButton#save:disabled", "color"),
              t.background("#vantor QPushButton#save:disabled", "#vantor QPushButton#save"), 3 },
            { "pressed buttons", t.get("#vantor QPushButton#load:pressed", "color"),
              t.get("#vantor QPushButton#load:pressed", "background"), 4.5 },
            { "position bar", t.get("#vantor QProgressBar", "color"), t.get("#vantor QProgressBar", "background"), 4.5 },
            { "position bar over its progress", t.get("#vantor QProgressBar", "color"),
              t.get("#vantor QProgressBar::chunk", "background"), 4.5 },
            { "menus", t.get("QMenu", "color"), menu, 4.5 },
            { "chosen menu item", t.get("QMenu::item:selected", "color"), t.get("QMenu::item:selected", "background"), 4.5 },
            { "disabled menu item", t.get("QMenu::item:disabled", "color"), menu, 3 },
            { "tool tips", t.get("QToolTip", "color"), t.get("QToolTip", "background"), 4.5 },
            { "help window", t.get("QDialog#help", "color"), t.get("QDialog#help", "background"), 4.5 },
            { "help text", t.get("QDialog#help QTextBrowser", "color"), browser, 4.5 },
            { "help links", { Themes::widgetColours(t.code).link }, browser, 4.5 },
            { "dialog buttons", t.get("QDialog QPushButton", "color"), t.get("QDialog QPushButton", "background"), 4.5 },
            { "disabled dialog buttons", t.get("QDialog QPushButton:disabled", "color"),
              t.background("QDialog QPushButton:disabled", "QDialog QPushButton"), 3 },
            { "About text", t.get("QDialog#aboutdialog QLabel", "color"), t.get("QDialog#aboutdialog", "background"), 4.5 },
        };
        // These two minimums only feed the printed summary. A row whose limit is below 4.5 lowers
        // the disabled figure and any other row lowers the body figure, while the check itself
        // uses the row's own limit.
        double body = 21, disabled = 21;
        for (const Pair &p : pairs) {
            const double w = worst(p.fg, p.bg);
            EXPECT_GE(w, p.least) << p.what.toStdString();
            (p.least < 4.5 ? disabled : body) = std::min(p.least < 4.5 ? disabled : body, w);
        }
        // The hover rule is optional. Its background is paired with the text colour of the
        // button's normal rule, and the result is checked but left out of the printed minimum.
        if (t.has("#vantor QPushButton#load:hover", "background")) {
            EXPECT_GE(worst(t.get("#vantor QPushButton#load", "color"),
                            t.get("#vantor QPushButton#load:hover", "background")), 4.5) << "hovered buttons";
        }
        std::printf("contrast %s: text >= %.2f : 1, disabled text >= %.2f : 1\n", t.name, body, disabled);
    }
}

TEST(Contrast, DarkPalettesMatchTheirSheetsAndReadWell)
{
    const QPalette platform;
    EXPECT_EQ(Themes::palette(Themes::Day, platform), platform) << "Day keeps the platform's palette";
    for (int code : { Themes::Evening, Themes::Night }) {
        SCOPED_TRACE(code);
        const QPalette p = Themes::palette(code, platform);
        const Rules rules = parse(Themes::loadStyleSheet(code));
        // The palette colours the widgets and the sheet must agree, or text would change colour
        // depending on which of them applies. value(0) gives an invalid colour when the sheet
        // names none, so a missing rule shows up as a mismatch and not as an access past the end.
        EXPECT_EQ(p.color(QPalette::WindowText), colours(rules["#vantor QWidget"]["color"]).value(0));
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text),
                  colours(rules["#vantor QWidget:disabled"]["color"]).value(0));
        // Each row pairs a text role with the role it is painted on, in one colour group. The
        // limits are those of the sheet test: 4.5 for active text and 3 for disabled text.
        struct Roles { QPalette::ColorGroup group; QPalette::ColorRole fg, bg; double least; };
        const Roles roles[] = {
            { QPalette::Active, QPalette::WindowText, QPalette::Window, 4.5 },
            { QPalette::Active, QPalette::Text, QPalette::Base, 4.5 },
            { QPalette::Active, QPalette::Text, QPalette::AlternateBase, 4.5 },
            { QPalette::Active, QPalette::ButtonText, QPalette::Button, 4.5 },
            { QPalette::Active, QPalette::HighlightedText, QPalette::Highlight, 4.5 },
            { QPalette::Active, QPalette::ToolTipText, QPalette::ToolTipBase, 4.5 },
            { QPalette::Active, QPalette::Link, QPalette::Base, 4.5 },
            { QPalette::Disabled, QPalette::WindowText, QPalette::Window, 3 },
            { QPalette::Disabled, QPalette::Text, QPalette::Base, 3 },
            { QPalette::Disabled, QPalette::ButtonText, QPalette::Button, 3 },
        };
        for (const Roles &r : roles) {
            // On failure the group and roles are printed as their enum numbers.
            EXPECT_GE(Themes::contrastRatio(p.color(r.group, r.fg), p.color(r.group, r.bg)), r.least)
                << int(r.group) << " " << int(r.fg) << " on " << int(r.bg);
        }
    }
}
