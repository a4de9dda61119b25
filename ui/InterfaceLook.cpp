// How the window looks: themes; and the help, About, Welcome and What's
// New pages it offers.
#include "Interface.h"

#include "AboutDialog.h"
#include "HelpWindow.h"
#include "Settings.h"
#include "Themes.h"

#include "AlternativeDial.h"
#include "BurgerButton.h"
#include "ClickyLabel.h"
#include "ComboThing.h"
#include "DraggableRangeProgressBar.h"
#include "LevelControl.h"
#include "NaiveSvgButton.h"
#include "TessalyLabel.h"

#include "Debug.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>

namespace Vantor {

namespace {
// The platform's palette as it was before any theme replaced it.
const QPalette &platformPalette()
{
    static const QPalette original = QApplication::palette();
    return original;
}

QColor linkColour(int effective)
{
    return Themes::widgetColours(effective).link;
}
}

void Interface::applyTheme()
{
    setInitialTheme();
}

void Interface::setInitialTheme()
{
    const QColor window = platformPalette().color(QPalette::Window);
    m_systemThemeCode = Themes::systemThemeCode(window);
    Debug::log() << "Interface::setInitialTheme: system theme is " << m_systemThemeCode << endl;

    int code = Themes::Day;
    QSettings settings;
    settings.beginGroup(Settings::theme.group);
    if (settings.contains(Settings::theme.name)) {
        const int stored = Themes::codeForName(settings.value(Settings::theme.name).toString());
        if (stored >= 0) code = stored;
    }
    settings.endGroup();
    setTheme(code);
}

void Interface::themeOptChanged(int index)
{
    // Item index to code; an index no item has changes nothing.
    if (index < 0 || index >= m_themeCodes.size()) return;
    setTheme(m_themeCodes[index]);
}

void Interface::setTheme(int code)
{
    if (code < Themes::Auto || code > Themes::Night) code = Themes::Day;

    // The selector shows the code's item; the automatic code has none.
    const int item = m_themeCodes.indexOf(code);
    if (item >= 0) {
        m_themeSelector->setCurrentIndex(item);
    } else {
        m_themeSelector->label()->setText(QString());
        for (QAction *a : m_themeSelector->menu()->actions()) a->setChecked(false);
    }
    m_themeCode = code;

    const int effective = Themes::effectiveTheme(code, m_systemThemeCode);
    Debug::log() << "Interface::setTheme: theme is " << code << ", effective theme is " << effective << endl;

    // The palette first, so that what the sheet leaves out (dialogs,
    // scroll bars) is drawn in the theme's colours too.
    QApplication::setPalette(Themes::palette(effective, platformPalette()));
    qApp->setStyleSheet(Themes::loadStyleSheet(effective));

    const Themes::WidgetColours colours = Themes::widgetColours(effective);
    for (Korrin::AlternativeDial *dial : { m_speedDial, m_pitchDial }) {
        dial->setBackground(QImage());
        dial->setPointerColour(colours.dialPointer);
    }
    m_speedDial->setBorderColour(colours.speedDialBorder);
    m_pitchDial->setBorderColour(colours.pitchDialBorder);
    m_progress->setHandleColour(colours.barHandles);
    m_progress->setOverviewColour(colours.barOverview);
    m_levelControl->setInsetColour(colours.levelInset);
    m_levelControl->setNormalLevelColour(colours.levelNormal);
    m_levelControl->setExcessLevelColour(colours.levelExcess);
    m_moreButton->setLineColour(colours.burgerLines);
    m_strip->setFillColour(colours.stripFill);
    m_strip->setStrokeColour(colours.stripStroke);
    m_strip->setBottomPad(colours.stripBottomPad);
    for (Korrin::NaiveSvgButton *b : { m_rewindButton, m_playButton, m_loopButton, m_bpmMenuButton,
                                        m_bpmLock, m_tapButton, m_dragButton, m_saveLoopButton }) {
        b->setHighlighted(colours.lightIcons);
    }
    for (Korrin::NaiveSvgButton *b : findChildren<Korrin::NaiveSvgButton *>("combobutton")) {
        b->setHighlighted(colours.lightIcons);
    }
    if (HelpWindow *help = HelpWindow::instance()) help->setLinkColour(colours.link);

    m_durFrom->setFixedWidth(m_durTo->sizeHint().width());

    // The compact width is that of the window without the detailed options.
    const bool extrasShown = !m_extras->isHidden();
    if (extrasShown) {
        m_extras->hide();
        m_extrasBar->hide();
    }
    centralWidget()->layout()->activate();
    m_compactWidth = sizeHint().width();
    if (extrasShown) {
        m_extrasBar->show();
        m_extras->show();
        centralWidget()->layout()->activate();
        setFixedSize(sizeHint());
    } else {
        setFixedSize(m_compactWidth, sizeHint().height());
    }

    Settings::write(Settings::theme, Themes::name(code));
}

void Interface::help()
{
    HelpWindow *window = HelpWindow::instance();
    const bool made = window == nullptr;
    window = HelpWindow::showPage(QUrl("qrc:/help/help.html"), this);
    if (window && made) {
        connect(window, &HelpWindow::aboutRequested, this, &Interface::helpClicked);
        window->setLinkColour(linkColour(Themes::effectiveTheme(m_themeCode, m_systemThemeCode)));
    }
}

void Interface::helpClicked()
{
    about();
}

void Interface::about()
{
    about(AboutDialog::About);
}

void Interface::about(AboutDialog::Type type)
{
    QWidget *parent = this;
    if (HelpWindow *help = HelpWindow::instance()) {
        if (help->isVisible() && type == AboutDialog::About) parent = help;
    }
    if (type == AboutDialog::About) {
        AboutDialog dialog(type, parent);
        dialog.exec();
        return;
    }
    // Welcome and what's new come up at start-up: they must not hold back
    // the file the program was started with, nor the event loop.
    AboutDialog *dialog = new AboutDialog(type, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void Interface::welcome()
{
    // Never run before (or the settings were cleared): welcome. Run before
    // with another version, or with --whats-new, which empties the stored
    // version: what's new. The same version again: nothing.
    QSettings settings;
    settings.beginGroup(Settings::lastRunVersion.group);
    const bool ranBefore = settings.contains(Settings::lastRunVersion.name);
    const QString last = settings.value(Settings::lastRunVersion.name).toString();
    settings.endGroup();
    const QString running = QCoreApplication::applicationVersion();

    if (!ranBefore) {
        Debug::log() << "Interface::welcome: first run, welcoming" << endl;
        about(AboutDialog::Welcome);
    } else if (last != running) {
        Debug::log() << "Interface::welcome: last run was version \"" << last << "\", this is " << running
                     << ": showing what's new" << endl;
        about(AboutDialog::WhatsNew);
    }
}

}
