// The program's application object: forwards the platform's file-open
// requests to the main window, holding one back until a window exists.
#pragma once

#include <QApplication>
#include <QString>

namespace Vantor {

// What the application object forwards file-open requests to (the main
// window implements it).
class FileOpenTarget
{
public:
    virtual ~FileOpenTarget() = default;
    virtual void open(QString path) = 0;
};

class VantorApplication : public QApplication
{
    Q_OBJECT

public:
    VantorApplication(int &argc, char **argv);

    void setInterface(FileOpenTarget *window);
    QString getPendingPath() const { return m_pendingPath; }

    // Nothing a slot throws may unwind through the toolkit's event loop,
    // which cannot carry it: it is logged here and the program carries on.
    // (Running out of memory while a huge file loads is the usual cause.)
    bool notify(QObject *receiver, QEvent *e) override;

protected:
    bool event(QEvent *e) override;

private:
    FileOpenTarget *m_interface = nullptr;
    QString m_pendingPath;
};

}
