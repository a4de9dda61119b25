/*
 * Logs each critical message, then hands it to the observer if one is set or else shows a modal
 * box.
 */
#include "MessageBoxes.h"

#include "Debug.h"

#include <QMessageBox>

namespace Vantor {

namespace {
MessageObserver &observer()
{
    // Built on first use, so callers do not depend on static initialisation order.
    static MessageObserver o;
    return o;
}
}

void showCriticalMessage(QWidget *parent, const QString &title, const QString &text)
{
    Debug::log() << "Message box: " << title << ": " << text << endl;
    if (observer()) {
        observer()(title, text);
        return;
    }
    QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

MessageObserver setMessageObserver(MessageObserver o)
{
    MessageObserver previous = std::move(observer());
    observer() = std::move(o);
    return previous;
}

}
