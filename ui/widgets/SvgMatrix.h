// The transform of one icon element, read from the six numbers of an SVG
// "matrix(a,b,c,d,e,f)" without the function name and parentheses.
#pragma once

#include <QString>
#include <QTransform>

namespace Korrin {

class SvgMatrix
{
public:
    SvgMatrix() = default;

    // "a,b,c,d,e,f". Anything else is logged and leaves the identity.
    explicit SvgMatrix(const QString &text);

    const QTransform &transform() const { return m_transform; }

private:
    QTransform m_transform;
};

}
