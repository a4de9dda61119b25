#include "SvgMatrix.h"

#include "DebugLine.h"

#include <QStringList>

namespace Korrin {

SvgMatrix::SvgMatrix(const QString &text)
{
    const QStringList parts = text.split(',', Qt::KeepEmptyParts);
    if (parts.size() != 6) {
        debugLine(QString("SvgMatrix::SvgMatrix: expected 6 comma-separated values (got \"%1\")").arg(text));
        return;
    }
    qreal v[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toFloat(&ok);
        if (!ok) {
            debugLine(QString("SvgMatrix::SvgMatrix: not a float?: \"%1\"").arg(parts[i]));
            // A half-read matrix would squash or fling the element; the
            // identity at least draws it where the drawing put it.
            return;
        }
    }
    m_transform = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

}
