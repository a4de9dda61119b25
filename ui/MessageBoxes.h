// The one way the window reports a failure to the user, so that tests can
// see what would have been shown instead of blocking on a modal box.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Vantor {

// A critical message box with one OK button, parented to `parent`.
void showCriticalMessage(QWidget *parent, const QString &title, const QString &text);

// While set, boxes are handed to the observer and not shown. Returns the
// previous observer.
using MessageObserver = std::function<void(const QString &title, const QString &text)>;
MessageObserver setMessageObserver(MessageObserver observer);

}
