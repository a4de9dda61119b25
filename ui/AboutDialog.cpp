/*
 * Fills the dialog once, in the constructor: the type selects the page names and the window title,
 * page() reads each page and fills in its placeholders, and styled() wraps the result in the
 * shared style sheet for a label. The labels then hold the only copy of the text, so topText() and
 * contentText() return it with the style wrapper included.
 */
#include "AboutDialog.h"

#include "HelpWindow.h"

#include "Units.h"

#include "Debug.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

using Korrin::units;

namespace Vantor {

namespace {
const char *const kYear = "2023";

// Gives the first part of the page names: WhatsNew leads to "whatsnew-top" and "whatsnew-content".
QString kind(AboutDialog::Type type)
{
    switch (type) {
    case AboutDialog::Welcome: return "welcome";
    case AboutDialog::WhatsNew: return "whatsnew";
    default: return "about";
    }
}

// The pages share one small style sheet; a label takes it inline.
QString styled(const QString &text)
{
    // Keeps the text of a missing page empty instead of wrapping markup round nothing.
    if (text.isEmpty()) return text;
    // Read once, at the first non-empty text, and kept for the whole run, even if the read failed.
    // The "about:" prefix must be registered by then; the constructor sees to that by calling
    // page() before it makes a label.
    static const QString css = [] {
        QFile f("about:about.css");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    return "<html><head><style>" + css + "</style></head><body>" + text + "</body></html>";
}
}

QString AboutDialog::page(const QString &name)
{
    // "about:" names look in the help language's folder first.
    static const bool searchPathsSet = (Help::registerSearchPaths(Help::language()), true);
    Q_UNUSED(searchPathsSet);
    const QString path = "about:" + name + ".html";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Debug::log() << "WARNING: Help file " << path << " not found" << endl;
        return QString();
    }
    QString text = QString::fromUtf8(file.readAll());
    text.replace("@VERSION@", QString("v%1").arg(QApplication::applicationVersion()));
    text.replace("@YEAR@", kYear);
    return text;
}

AboutDialog::AboutDialog(Type type, QWidget *parent)
    : QDialog(parent)
    , m_type(type)
{
    setObjectName("aboutdialog");
    const QString appName = QApplication::applicationName();

    const QString top = page(kind(type) + "-top");
    // About has no second page, so it is not asked for and no warning is logged.
    const QString content = type == About ? QString() : page(kind(type) + "-content");
    if (top.isEmpty() && content.isEmpty()) {
        Debug::log() << "WARNING: introDoc and moreDoc both empty!" << endl;
    }

    switch (type) {
    case Welcome: setWindowTitle(tr("Welcome")); break;
    case WhatsNew: setWindowTitle(appName); break;
    default: setWindowTitle(tr("About %1").arg(appName)); break;
    }

    QGridLayout *grid = new QGridLayout(this);

    QLabel *icon = new QLabel(this);
    icon->setObjectName("abouticon");
    icon->setPixmap(QApplication::windowIcon().pixmap(units(64), units(64)));
    icon->setContentsMargins(4, 12, 0, 12);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(icon, 0, 0, 2, 1);

    auto textLabel = [this](const QString &text, const char *name) {
        QLabel *label = new QLabel(styled(text), this);
        label->setObjectName(name);
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        return label;
    };
    m_top = textLabel(top, "abouttop");
    // Wide enough for the greeting in the pages' large bold title type, so
    // that a title of that length stays on one line.
    QFont title = m_top->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.6);
    const QString greeting = tr("Welcome to %1!").arg(appName + " v" + QApplication::applicationVersion());
    // Takes the wider of the normal and the title type; from a 10 point font the title is measured
    // at 16 points.
    m_top->setMinimumWidth(std::max(m_top->fontMetrics().horizontalAdvance(greeting),
                                    QFontMetrics(title).horizontalAdvance(greeting)));
    grid->addWidget(m_top, 0, 2);
    // Without content m_content stays null, which contentText() checks for.
    if (!content.isEmpty()) {
        m_content = textLabel(content, "aboutcontent");
        grid->addWidget(m_content, 1, 2);
    }
    grid->setRowMinimumHeight(2, units(8));

    QDialogButtonBox *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // An empty icon removes the one that some styles put on OK.
    buttons->button(QDialogButtonBox::Ok)->setIcon(QIcon());
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    grid->addWidget(buttons, 3, 2, Qt::AlignRight);
}

QString AboutDialog::topText() const
{
    return m_top->text();
}

QString AboutDialog::contentText() const
{
    return m_content ? m_content->text() : QString();
}

}
