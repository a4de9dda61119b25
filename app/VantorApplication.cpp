/*
 * Routes file-open events to the window set by setInterface, or stores the path until one is set.
 * Events reach event() through notify, so an exception thrown while a file opens from there is
 * caught and logged too.
 */
#include "VantorApplication.h"

#include "Debug.h"

#include "zmaudiostream/PrintableText.h"

#include <QFileOpenEvent>

#include <exception>
#include <new>

namespace Vantor {

VantorApplication::VantorApplication(int &argc, char **argv) :
    QApplication(argc, argv)
{
}

void VantorApplication::setInterface(FileOpenTarget *window)
{
    m_interface = window;
    if (m_interface && !m_pendingPath.isEmpty()) {
        const QString path = m_pendingPath;
        // Cleared before open runs, so the path is not opened again if that call leads back here.
        m_pendingPath.clear();
        m_interface->open(path);
    }
}

bool VantorApplication::notify(QObject *receiver, QEvent *e)
{
    try {
        return QApplication::notify(receiver, e);
    } catch (const std::bad_alloc &) {
        Debug::log() << "ERROR: Out of memory while handling an event; carrying on" << endl;
    } catch (const std::exception &x) {
        Debug::log() << "ERROR: Exception while handling an event: " << x.what() << endl;
    }
    // False reports the event as not handled.
    return false;
}

bool VantorApplication::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen) {
        const QString path = static_cast<QFileOpenEvent *>(e)->file();
        Debug::log() << "VantorApplication: Received file-open event for "
                     << brindlewick::printableText(path.toStdString()) << endl;
        if (m_interface) {
            m_interface->open(path);
        } else {
            // One path is held: a later request replaces an earlier one.
            m_pendingPath = path;
        }
    }
    return QApplication::event(e);
}

}
