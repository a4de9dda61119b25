// A main window on its own Processor, with every message box it would show
// recorded, and small helpers to wait for the window's poll step.
#pragma once

#include "Interface.h"
#include "MessageBoxes.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace windowtest {

struct Box {
    QString title;
    QString text;
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new window (and Processor), replacing any earlier one.
    void makeWindow();
    void closeWindow();

    // Waits (running the event loop) until done() holds; false on timeout.
    static bool waitFor(const std::function<bool()> &done, int ms = 10000);
    // Opens a file and waits until the poll step has seen the whole load.
    void openAndLoad(const QString &path);

    QStringList titles() const;
    int count(const QString &title) const;
    // Lines of the debug log written since the test started.
    QStringList logSince() const;
    static QStringList logLines();

    template <typename T> T *child(const char *name) const
    {
        T *w = window->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QTemporaryDir dir;
    std::unique_ptr<Vantor::Processor> processor;
    std::unique_ptr<Vantor::Interface> window;
    QList<Box> boxes;
    int logStart = 0;
};

// A 2-channel WAV of a sine at 44.1 kHz.
QString writeTone(const QString &path, double seconds, double frequency = 440.0);

// Files of the extension "brokenaudio" decode `frames` frames of a tone
// and then fail, where the name is "<frames>.brokenaudio".
void registerBrokenReader();

}
