#include "HelpWindow.h"

#include "Debug.h"

#include <kainjow/mustache.hpp>

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>

namespace Vantor {

namespace Help {

namespace {
bool hasHelpFolder(const QString &language)
{
    return !language.isEmpty() && QDir(":/help/" + language).exists();
}

kainjow::mustache::data toData(const QVariant &value)
{
    using kainjow::mustache::data;
    switch (value.userType()) {
    case QMetaType::Bool:
        return data(value.toBool());
    case QMetaType::QVariantMap: {
        data object(data::type::object);
        const QVariantMap map = value.toMap();
        for (auto i = map.cbegin(); i != map.cend(); ++i) object.set(i.key().toStdString(), toData(i.value()));
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        data list(data::type::list);
        for (const QVariant &v : value.toList()) list.push_back(toData(v));
        return list;
    }
    default:
        return data(value.toString().toStdString());
    }
}
}

QString findLanguage(const QStringList &uiLanguages)
{
    for (const QString &language : uiLanguages) {
        Debug::log() << "Looking for help for language: " << language << " in " << ":/help/" + language << endl;
        if (hasHelpFolder(language)) {
            Debug::log() << "Using help for language: " << language << endl;
            return language;
        }
        const int dash = language.indexOf('-');
        if (dash > 0) {
            const QString shortLanguage = language.left(dash);
            Debug::log() << "Looking for help for short language: " << shortLanguage << " in "
                         << ":/help/" + shortLanguage << endl;
            if (hasHelpFolder(shortLanguage)) {
                Debug::log() << "Using help for short language: " << shortLanguage << endl;
                return shortLanguage;
            }
        }
    }
    const QString fallback = "en";
    Debug::log() << "Using fallback help for language: " << fallback << endl;
    return fallback;
}

QString language()
{
    return findLanguage(QLocale().uiLanguages());
}

void registerSearchPaths(const QString &language)
{
    for (const QString prefix : { "help", "about" }) {
        QStringList paths;
        if (!language.isEmpty()) paths << ":/" + prefix + "/" + language;
        if (language != "en") paths << ":/" + prefix + "/en";
        paths << ":/" + prefix;
        QDir::setSearchPaths(prefix, paths);
    }
}

QVariantMap context()
{
    // The pages speak of the platform they run on.
    return {
        { "version", QCoreApplication::applicationVersion() },
        { "linux", true },
        { "platform", "linux" },
    };
}

QString render(const QString &templateText, const QVariantMap &context, QString *error)
{
    kainjow::mustache::mustache page(templateText.toStdString());
    if (!page.is_valid()) {
        if (error) *error = QString::fromStdString(page.error_message());
        return templateText;
    }
    const std::string rendered = page.render(toData(context));
    if (!page.is_valid()) {
        if (error) *error = QString::fromStdString(page.error_message());
        return templateText;
    }
    if (error) error->clear();
    return QString::fromStdString(rendered);
}

QString absoluteLinks(const QString &html, const QString &resourcePath)
{
    QString base = resourcePath;
    base.replace(QRegularExpression("([/:])[^/]*$"), "\\1");
    // A link within the page ("#...") stays as it is.
    static const QRegularExpression relative("((href|src)=\")([^/:\"#][^:\"]*\")");
    QString result = html;
    result.replace(relative, QString("\\1qrc%1\\3").arg(base));
    return result;
}

QString resourcePath(const QUrl &url, const QString &language)
{
    QString path = url.toString(QUrl::RemoveScheme);
    if (!path.startsWith(":")) path.prepend(":");
    // A page named at the top of the help folder is looked up in the
    // language's folder; one already in a language folder stays there.
    if (!language.isEmpty() && path.startsWith(":/help/") && !path.mid(7).contains('/')) {
        path.replace(0, 7, ":/help/" + language + "/");
    }
    return path;
}

namespace {
QTemporaryFile *temporaryFile()
{
    static QPointer<QTemporaryFile> file;
    static bool failed = false;
    if (!file && !failed) {
        // Owned by the application, so the file goes when the program does.
        file = new QTemporaryFile(QDir::tempPath() + "/tessaly-help-XXXXXX.html", qApp);
        if (!file->open()) {
            Debug::log() << "ERROR: Failed to open temporary file for Help template processing" << endl;
            delete file;
            failed = true;
        }
    }
    return file;
}
}

QUrl processUrl(const QUrl &url, const QString &language)
{
    Debug::log() << "processUrl: url is " << url.toString() << endl;
    if (url.scheme() != "qrc") {
        Debug::log() << "ERROR: qrc URL expected" << endl;
        return QUrl();
    }
    const QString path = resourcePath(url, language);
    QFile page(path);
    if (!page.open(QIODevice::ReadOnly)) {
        Debug::log() << "ERROR: Unable to read from URL " << url.toString() << " (resource path " << path << ")"
                     << endl;
        return QUrl();
    }
    QString error;
    QString text = render(QString::fromUtf8(page.readAll()), context(), &error);
    if (!error.isEmpty()) {
        Debug::log() << "ERROR: processUrl: template error in " << path << ": " << error << endl;
    }
    text = absoluteLinks(text, path);

    QTemporaryFile *file = temporaryFile();
    if (!file) return QUrl();
    file->resize(0);
    file->seek(0);
    file->write(text.toUtf8());
    file->flush();
    return QUrl::fromLocalFile(file->fileName());
}

}

HelpBrowser::HelpBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    setObjectName("helpbrowser");
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    // "icons:play.png" and the like are search-path names, not URLs to
    // resolve against the temporary file.
    const QString text = name.toString();
    for (const QString prefix : { "icons:", "help:", "about:", "qrc:", ":/" }) {
        if (!text.startsWith(prefix)) continue;
        QFile file(prefix == "qrc:" ? text.mid(3) : text);
        if (file.open(QIODevice::ReadOnly)) return file.readAll();
        Debug::log() << "WARNING: HelpBrowser: cannot load " << text << endl;
        return QVariant();
    }
    return QTextBrowser::loadResource(type, name);
}

namespace {
QPointer<HelpWindow> &theWindow()
{
    static QPointer<HelpWindow> window;
    return window;
}
}

HelpWindow *HelpWindow::instance()
{
    return theWindow();
}

HelpWindow *HelpWindow::showPage(const QUrl &url, QWidget *parent)
{
    if (!Help::temporaryFile()) return nullptr;
    HelpWindow *window = theWindow();
    if (!window) {
        window = new HelpWindow(parent);
        theWindow() = window;
    }
    window->open(url);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

HelpWindow::HelpWindow(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("help");
    setWindowTitle(tr("%1 - Help").arg(QApplication::applicationName()));

    QGridLayout *grid = new QGridLayout(this);
    m_browser = new HelpBrowser(this);
    // Every link comes here first: pages are processed before they show,
    // and links out of the book go to the platform's browser.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpWindow::linkClicked);
    grid->addWidget(m_browser, 0, 0);

    QDialogButtonBox *buttons = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help, this);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setIcon(QIcon());
    m_about = buttons->button(QDialogButtonBox::Help);
    m_about->setIcon(QIcon());
    m_about->setObjectName("about");
    m_about->setText(tr("About %1...").arg(QApplication::applicationName()));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &HelpWindow::aboutRequested);
    grid->addWidget(buttons, 1, 0);

    const QRect screen = QGuiApplication::primaryScreen()
        ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
    resize(std::max(730, screen.width() * 2 / 5), std::max(600, screen.height() * 2 / 3));
}

void HelpWindow::open(const QUrl &url)
{
    const QString language = Help::language();
    Help::registerSearchPaths(language);
    const QUrl shown = Help::processUrl(url, language);
    if (shown.isEmpty()) return;
    if (m_browser->source() == shown) {
        m_browser->reload();
    } else {
        m_browser->setSource(shown);
    }
}

void HelpWindow::setLinkColour(const QColor &colour)
{
    m_browser->document()->setDefaultStyleSheet(QString("a { color: %1; }").arg(colour.name()));
    if (!m_browser->source().isEmpty()) m_browser->reload();
}

void HelpWindow::linkClicked(const QUrl &url)
{
    if (url.scheme() == "qrc") {
        open(url);
    } else if (!url.isRelative() && url.scheme() != "file") {
        QDesktopServices::openUrl(url);
    } else {
        Debug::log() << "WARNING: HelpWindow: not following " << url.toString() << endl;
    }
}

}
