/*
 * Turns a theme code, found by name or settled from the platform's window colour, into the theme
 * that shows, and supplies that theme's style sheet, widget colours and palette. The functions
 * keep no state. The caller chains them, since the sheet and colour functions expect a code that
 * has been through effectiveTheme(). The dark themes' palette repeats colours of their sheets, so
 * a change of colour has to be made in both places.
 */
#include "Themes.h"

#include "Debug.h"

#include <QFile>

#include <cmath>

namespace Vantor {
namespace Themes {

namespace {
// Indexed by the Code values, so the order must follow the enum; both lookups below rely on it.
const char *const names[] = { "auto", "day", "evening", "night" };
}

QString name(int code)
{
    // The code is used directly as an index, so both ends are checked; the -1 from codeForName()
    // gives an empty name.
    if (code < Auto || code > Night) return QString();
    return names[code];
}

int codeForName(const QString &text)
{
    for (int code = Auto; code <= Night; ++code) {
        if (text == names[code]) return code;
    }
    return -1;
}

int systemThemeCode(const QColor &window)
{
    const int r = window.red(), g = window.green(), b = window.blue();
    // The limit 384 is three times 128, so dark means a channel average below 128. For #1b3d61 the
    // channels are 27, 61 and 97: the sum 185 is dark and 27 + 61 = 88 is below 97, which gives 1.
    // A neutral #181818 compares 48 with 24 and gives 2.
    if (r + g + b < 384) return r + g < b ? 1 : 2;
    return 0;
}

int effectiveTheme(int code, int systemCode)
{
    // Unknown codes go on to the platform's code just as Auto does. That code has its own
    // numbering: 2 means Night there, but Evening in Code.
    if (code == Day || code == Evening || code == Night) return code;
    switch (systemCode) {
    case 1: return Evening; // the blue-dark platform meets the blue-dark theme
    case 2: return Night;
    default: return Day;
    }
}

QString styleSheetPath(int effective)
{
    return QString("stylesheets:%1.qss").arg(name(effective));
}

QString adjustPadding(QString sheet)
{
    // padding-top has to follow the shorthand, because the later declaration wins. The match is
    // literal, so a sheet that writes the padding with other spacing or numbers is left as it is.
    sheet.replace("padding: 0.28em;", "padding: 0.28em;\npadding-top: 0.18em;");
    sheet.replace("padding-bottom: 0.18em;", "padding-bottom: 0.08em;");
    return sheet;
}

QString loadStyleSheet(int effective)
{
    QFile file(styleSheetPath(effective));
    if (!file.open(QIODevice::ReadOnly)) {
        Debug::log() << "WARNING: Themes::loadStyleSheet: cannot read " << styleSheetPath(effective) << endl;
        return QString();
    }
    return adjustPadding(QString::fromUtf8(file.readAll()));
}

WidgetColours widgetColours(int effective)
{
    WidgetColours c;
    switch (effective) {
    case Evening:
        c.speedDialBorder = QColor("#2a7fc0");
        c.pitchDialBorder = QColor("#2da0cf");
        c.dialPointer = QColor("#f0f0f0");
        c.barHandles = QColor("#5cb8e6");
        c.barOverview = QColor(240, 240, 240, 90);
        c.levelInset = QColor("#5a8fc0");
        c.levelNormal = QColor("#7cc43a");
        c.levelExcess = QColor("#e05050");
        c.burgerLines = QColor("#8cc8ee");
        c.stripFill = QColor("#f0f0f0");
        c.stripStroke = QColor("#15304d");
        c.lightIcons = true;
        c.link = QColor("#9ad0f5");
        break;
    case Night:
        c.speedDialBorder = QColor("#1a86ad");
        c.pitchDialBorder = QColor("#1d9bc0");
        c.dialPointer = QColor("#e8e8e8");
        c.barHandles = QColor("#1d9bc0");
        c.barOverview = QColor(232, 232, 232, 80);
        c.levelInset = QColor("#808080");
        c.levelNormal = QColor("#69b124");
        c.levelExcess = QColor("#d04040");
        c.burgerLines = QColor("#c0c0c0");
        c.stripFill = QColor("#e8e8e8");
        c.stripStroke = QColor("#000000");
        c.lightIcons = true;
        c.link = QColor("#4fc1e8");
        break;
    // Day and every code not named above land here, so the colours are filled in whatever is
    // passed.
    default:
        c.speedDialBorder = QColor("#2a6da4");
        c.pitchDialBorder = QColor("#2482b1");
        c.dialPointer = QColor("#000000");
        c.barHandles = QColor("#21add6");
        c.barOverview = QColor(0, 40, 70, 75);
        c.levelInset = QColor("#2482b1");
        c.levelNormal = QColor("#69b124");
        c.levelExcess = QColor("#901010");
        c.burgerLines = QColor("#21add6");
        c.stripFill = QColor("#ffffff");
        c.stripStroke = QColor("#000000");
        c.lightIcons = false;
        c.link = QColor("#0b5c9e");
        break;
    }
    c.stripBottomPad = 12;
    return c;
}

namespace {
// Filled by position in palette(), so the order of the fields must match the order of the strings
// there.
struct PaletteColours
{
    const char *window, *text, *base, *alternate, *button, *highlight, *highlightedText,
        *disabled, *link, *light, *mid, *dark;
};

QPalette makePalette(const PaletteColours &p)
{
    QPalette pal;
    auto all = [&pal](QPalette::ColorRole role, const char *colour) {
        pal.setColor(QPalette::All, role, QColor(colour));
    };
    all(QPalette::Window, p.window);
    all(QPalette::WindowText, p.text);
    all(QPalette::Base, p.base);
    all(QPalette::AlternateBase, p.alternate);
    all(QPalette::Text, p.text);
    all(QPalette::Button, p.button);
    all(QPalette::ButtonText, p.text);
    all(QPalette::BrightText, "#ffffff");
    all(QPalette::Highlight, p.highlight);
    all(QPalette::HighlightedText, p.highlightedText);
    all(QPalette::ToolTipBase, p.base);
    all(QPalette::ToolTipText, p.text);
    all(QPalette::PlaceholderText, p.disabled);
    all(QPalette::Link, p.link);
    all(QPalette::LinkVisited, p.link);
    all(QPalette::Light, p.light);
    all(QPalette::Midlight, p.light);
    all(QPalette::Mid, p.mid);
    all(QPalette::Dark, p.dark);
    all(QPalette::Shadow, "#000000");
    // The disabled group comes last: setting a role for QPalette::All writes this group too and
    // would undo it.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        pal.setColor(QPalette::Disabled, role, QColor(p.disabled));
    }
    return pal;
}
}

QPalette palette(int effective, const QPalette &original)
{
    // The same colours as the theme's style sheet.
    switch (effective) {
    case Evening:
        return makePalette({ "#1b3d61", "#f0f0f0", "#15304d", "#183657", "#1d4066", "#2a6da4",
                             "#ffffff", "#909090", "#9ad0f5", "#2d5a88", "#2482b1", "#102438" });
    case Night:
        return makePalette({ "#181818", "#e8e8e8", "#101010", "#202020", "#262626", "#136f8b",
                             "#ffffff", "#909090", "#4fc1e8", "#404040", "#808080", "#0c0c0c" });
    default:
        return original;
    }
}

double contrastRatio(const QColor &a, const QColor &b)
{
    auto luminance = [](const QColor &c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, equal colours give 1. Alpha is not looked at.
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

}
}
