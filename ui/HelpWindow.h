// The help book: pages under ":/help/<language>" rendered as Mustache
// templates (so that a page can speak of this platform only), with their
// relative links made absolute, and shown from a temporary file in one
// help window per process.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QVariantMap>

class QPushButton;

namespace Vantor {

namespace Help {

// The first of the user's interface languages (most preferred first) that
// has a help folder, tried whole and then by the part before its first
// "-"; "en" when none has. Every look and the choice go to the debug log.
QString findLanguage(const QStringList &uiLanguages);

// findLanguage of the current locale's interface languages.
QString language();

// "help:" and "about:" names resolve in the language's folder, then the
// English one, then the shared folder.
void registerSearchPaths(const QString &language);

// What the pages' templates can ask about: version, platform name, and a
// true flag named after the platform.
QVariantMap context();

// Renders a Mustache template; on a template error returns the text as it
// is and sets `error`.
QString render(const QString &templateText, const QVariantMap &context, QString *error = nullptr);

// Turns every relative href or src into a link into the folder of the
// page at `resourcePath` (":/help/en/help.html" gives "qrc:/help/en/").
QString absoluteLinks(const QString &html, const QString &resourcePath);

// The resource a "qrc:" URL names, with a page at the help folder's top
// moved into the language's folder.
QString resourcePath(const QUrl &url, const QString &language);

// Reads, renders and links the page, writes it to the process's temporary
// help file and returns that file's URL; an empty URL (and a log line) when
// the URL is not a resource, the page cannot be read or there is no
// temporary file.
QUrl processUrl(const QUrl &url, const QString &language);

}

// The browser of the help window: names with the search-path prefixes
// ("icons:", "help:") and resource paths load from the resources.
class HelpBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit HelpBrowser(QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;
};

class HelpWindow : public QDialog
{
    Q_OBJECT

public:
    // Shows the page at a "qrc:" URL in the process's help window, made on
    // first use with `parent`. Returns the window, or nullptr when there is
    // no temporary file to show pages from.
    static HelpWindow *showPage(const QUrl &url, QWidget *parent);
    // The window, if one was made and still exists.
    static HelpWindow *instance();

    HelpBrowser *browser() const { return m_browser; }
    QPushButton *aboutButton() const { return m_about; }

    // Shows the processed page at a resource URL.
    void open(const QUrl &url);

    // Colours links for the theme now applied, and shows the page again.
    void setLinkColour(const QColor &colour);

signals:
    void aboutRequested();

private:
    explicit HelpWindow(QWidget *parent);
    void linkClicked(const QUrl &url);

    HelpBrowser *m_browser = nullptr;
    QPushButton *m_about = nullptr;
};

}
