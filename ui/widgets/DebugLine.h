// Diagnostic lines of the widgets go to the application's debug log. The
// log needs an application name; before there is one they go to stderr so
// that parsing an icon never throws.
#pragma once

#include "Debug.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

namespace Korrin {

inline void debugLine(const QString &text)
{
    if (QCoreApplication::applicationName().isEmpty()) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    Vantor::Debug::log() << text << Vantor::endl;
}

}
