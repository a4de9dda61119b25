// A main window on its own Processor with message boxes recorded, for the
// theme and help tests; and the debug log since the test began.
#pragma once

#include "Interface.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>

namespace looktest {

class LookTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new window (and Processor), replacing any earlier one.
    void makeWindow();
    void closeWindow();

    // Lines of the debug log written since the test started.
    QStringList logSince() const;

    template <typename T> T *child(const char *name) const
    {
        T *w = window->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    std::unique_ptr<Vantor::Processor> processor;
    std::unique_ptr<Vantor::Interface> window;
    QStringList boxes;
    int logStart = 0;
};

// The stored "General"/"theme", or "<absent>".
QString storedTheme();

}
