// A label from which a file can be dragged out of the program.
#pragma once

#include <QLabel>
#include <QPoint>

class QMimeData;

namespace Korrin {

class DragLabel : public QLabel
{
    Q_OBJECT

public:
    explicit DragLabel(QWidget *parent = nullptr);

    // The file to drag; nothing is dragged while it is empty.
    void setPath(const QString &path);
    QString path() const { return m_path; }

    // The data a drag carries: the file's URL and nothing else, so drop
    // targets copy the file rather than paste its name.
    static QMimeData *createMimeData(const QString &path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    // Runs the drag with the copy action; takes ownership of data.
    virtual void startDrag(QMimeData *data);

private:
    QString m_path;
    bool m_pressed = false;
    QPoint m_pressPoint;
};

}
