// A compact selector: a small down-arrow button and a label showing the
// current item's short name; either pops up a menu of the full names.
#pragma once

#include <QStringList>
#include <QWidget>

class QAction;
class QActionGroup;
class QMenu;
class QSignalMapper;

namespace Korrin {

class ClickyLabel;
class NaiveSvgButton;

class ComboThing : public QWidget
{
    Q_OBJECT

public:
    explicit ComboThing(QWidget *parent = nullptr);

    int count() const { return m_texts.size(); }
    QString text(int index) const { return m_texts.value(index); }
    QString shortName(int index) const { return m_shortNames.value(index); }
    int currentIndex() const { return m_currentIndex; }

    QMenu *menu() const { return m_menu; }
    NaiveSvgButton *button() const { return m_button; }
    ClickyLabel *label() const { return m_label; }

signals:
    void activated(int);

public slots:
    void clear();
    void addItem(QString text);
    void addItemWithShortName(QString text, QString shortName);
    void setCurrentIndex(int n);
    void buttonClicked();

private:
    void itemChosen(int index);

    NaiveSvgButton *m_button;
    ClickyLabel *m_label;
    QMenu *m_menu;
    QActionGroup *m_group;
    QSignalMapper *m_mapper;
    QStringList m_texts;
    QStringList m_shortNames;
    QList<QAction *> m_actions;
    int m_currentIndex = -1;
};

}
