// The window's colour themes: their codes and stored names, the style
// sheet each loads, and the colours that code sets where style sheets do
// not reach (the custom widgets, the vector icons, the palette that
// dialogs and the help text draw with).
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace Vantor {
namespace Themes {

// Codes as the window keeps them; Auto follows the platform's window colour.
enum Code { Auto = 0, Day = 1, Evening = 2, Night = 3 };

// "auto", "day", "evening", "night"; empty for an unknown code.
QString name(int code);
// The code stored under a name, -1 when the name is none of them.
int codeForName(const QString &name);

// 0 light, 1 dark with blue dominant, 2 any other dark, from the
// platform's window colour.
int systemThemeCode(const QColor &window);

// The theme that shows for a code: itself for Day, Evening and Night;
// for Auto, Day on a light platform, Evening on a blue-dark one and Night
// on any other dark one.
int effectiveTheme(int code, int systemCode);

// "stylesheets:day.qss" and so on, for an effective theme.
QString styleSheetPath(int effective);

// The rewrite applied to every sheet as it is loaded: the padding of the
// rounded buttons loses a little at the top and at the bottom.
QString adjustPadding(QString sheet);

// The sheet's text after adjustPadding; empty (and a log line) when the
// resource cannot be read.
QString loadStyleSheet(int effective);

struct WidgetColours
{
    QColor speedDialBorder;
    QColor pitchDialBorder;
    QColor dialPointer;
    QColor barHandles;
    QColor barOverview;      // the recording's outline, over bar and fill
    QColor levelInset;
    QColor levelNormal;
    QColor levelExcess;
    QColor burgerLines;
    QColor stripFill;
    QColor stripStroke;
    int stripBottomPad = 12; // font-relative units
    bool lightIcons = false;
    QColor link;             // links in the help text
};

WidgetColours widgetColours(int effective);

// The application palette under a theme: Day keeps the platform's own
// (`original`); the dark themes use their sheet's colours, so that dialogs
// and menus the sheets do not name read as the window does.
QPalette palette(int effective, const QPalette &original);

// The WCAG contrast ratio of two opaque colours, 1 ... 21.
double contrastRatio(const QColor &a, const QColor &b);

}
}
