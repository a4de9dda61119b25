// The small dialog of About, Welcome and What's New: the application
// icon beside a page of text from the resources ("about:" pages).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace Vantor {

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    enum Type { About = 0, Welcome = 1, WhatsNew = 2 };

    explicit AboutDialog(Type type, QWidget *parent = nullptr);

    Type type() const { return m_type; }
    // The texts shown, after @VERSION@ and @YEAR@ were filled in.
    QString topText() const;
    QString contentText() const; // empty for About

    // "about:<name>.html" with @VERSION@ and @YEAR@ filled in; empty, and
    // a warning in the log, when there is no such page.
    static QString page(const QString &name);

private:
    Type m_type;
    QLabel *m_top = nullptr;
    QLabel *m_content = nullptr;
};

}
