/*
 * Keeps a menu of checkable actions and three parallel lists (full texts, short names, actions) in
 * step, so that one index addresses all of them. A click on the button or the label pops up the
 * menu; the chosen action passes through the signal mapper, which turns it into its index, and
 * itemChosen makes that item current and emits activated. Changes made by the program move the
 * selection without emitting activated.
 */
#include "ComboThing.h"

#include "ClickyLabel.h"
#include "NaiveSvgButton.h"

#include <QAction>
#include <QActionGroup>
#include <QGridLayout>
#include <QMenu>
#include <QSignalMapper>

namespace Korrin {

namespace {

QVector<PathElement> downTriangle()
{
    PathElement e;
    e.path = "M 3,5 13,5 8,10 z";
    e.fill = Qt::black;
    e.stroke = Qt::transparent;
    return { e };
}

// The triangle's exact bounds: x 3 to 13 and y 5 to 10.
const QRectF downTriangleView(3, 5, 10, 5);
const int buttonMaximumPixels = 20;
const int labelStretch = 10;

}

ComboThing::ComboThing(QWidget *parent)
    : QWidget(parent)
    , m_button(new NaiveSvgButton(downTriangle(), downTriangleView, this))
    , m_label(new ClickyLabel(this))
    , m_menu(new QMenu(this))
    , m_group(new QActionGroup(this))
    , m_mapper(new QSignalMapper(this))
{
    setObjectName("comboThing");
    QGridLayout *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_button->setObjectName("combobutton");
    m_button->setFlat(true);
    m_button->setMaximumSize(buttonMaximumPixels, buttonMaximumPixels);
    m_button->setEnabled(false);
    layout->addWidget(m_button, 0, 0);
    layout->addWidget(m_label, 0, 1);
    layout->setColumnStretch(1, labelStretch);

    m_group->setExclusive(true);

    connect(m_button, &QPushButton::clicked, this, &ComboThing::buttonClicked);
    connect(m_label, &ClickyLabel::clicked, this, &ComboThing::buttonClicked);
    connect(m_mapper, &QSignalMapper::mappedInt, this, &ComboThing::itemChosen);
}

void ComboThing::clear()
{
    for (QAction *a : m_actions) {
        m_group->removeAction(a);
        delete a;
    }
    m_actions.clear();
    m_menu->clear();
    m_texts.clear();
    m_shortNames.clear();
    m_label->setText(QString());
    m_button->setEnabled(false);
    m_currentIndex = -1;
}

void ComboThing::addItem(QString text)
{
    addItemWithShortName(text, text);
}

void ComboThing::addItemWithShortName(QString text, QString shortName)
{
    // The first item becomes current at once: m_currentIndex turns 0 here, so its action is
    // created checked, while a second one gets index 1 and stays unchecked.
    if (m_texts.isEmpty()) {
        m_label->setText(shortName);
        m_currentIndex = 0;
    }
    const int index = m_texts.size();
    QAction *action = new QAction(text, m_menu);
    action->setCheckable(true);
    action->setChecked(index == m_currentIndex);
    m_group->addAction(action);
    m_menu->addAction(action);
    m_mapper->setMapping(action, index);
    connect(action, &QAction::triggered, m_mapper, qOverload<>(&QSignalMapper::map));

    m_texts.push_back(text);
    m_shortNames.push_back(shortName);
    m_actions.push_back(action);
    m_button->setEnabled(true);
}

void ComboThing::setCurrentIndex(int n)
{
    if (n < 0 || n >= m_texts.size()) return;
    m_label->setText(m_shortNames[n]);
    // The exclusive group unchecks the previous action. setChecked does not fire triggered, so
    // this does not lead back into itemChosen.
    m_actions[n]->setChecked(true);
    m_currentIndex = n;
}

void ComboThing::itemChosen(int index)
{
    setCurrentIndex(index);
    emit activated(index);
}

void ComboThing::buttonClicked()
{
    // The label still reacts while the button is disabled, so an empty list is caught here.
    if (m_texts.isEmpty()) return; // nothing to choose from
    m_menu->popup(m_button->mapToGlobal(QPoint(m_button->width() / 2, m_button->height())));
}

}
