// How the window looks: themes, and the help it offers.
#include "Interface.h"

#include "ComboThing.h"
#include "DraggableRangeProgressBar.h"
#include "LevelControl.h"
#include "TessalyLabel.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

namespace Vantor {

void Interface::applyTheme()
{
    m_strip->setStyleSheet("#strip { background: qlineargradient(x1:0, y1:1, x2:0, y2:0,"
                           " stop:0 #2d649f, stop:1 #21add6); }");
    m_progress->setHandleColour(QColor("#21add6"));
    m_levelControl->setInsetColour(QColor("#2482b1"));
    m_levelControl->setNormalLevelColour(QColor("#69b124"));
    m_themeSelector->setCurrentIndex(0);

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
}

void Interface::themeOptChanged(int)
{
    applyTheme();
}

void Interface::help()
{
    QMessageBox box(QMessageBox::NoIcon, tr("Tessaly Audio Help"),
                    tr("<b>Keys</b><table>"
                       "<tr><td>Space, P</td><td>Play or pause</td></tr>"
                       "<tr><td>Home, A</td><td>Rewind to the start of the range</td></tr>"
                       "<tr><td>L</td><td>Loop on or off</td></tr>"
                       "<tr><td>S, D</td><td>Set the range start or end at the play position (again: reset it)</td></tr>"
                       "<tr><td>Left, Right</td><td>Slower, faster</td></tr>"
                       "<tr><td>Up, Down</td><td>Pitch up or down a semitone</td></tr>"
                       "<tr><td>Ctrl+O, Ctrl+S, Ctrl+R</td><td>Open, Save As, open the last file again</td></tr>"
                       "</table><p>Double-click a dial to type an exact value.</p>"),
                    QMessageBox::Ok, this);
    box.exec();
}

void Interface::welcome()
{
    // Nothing to greet with yet.
}

}
