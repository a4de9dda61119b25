// Maps the integer positions of a dial to the values they stand for, so a
// dial can move evenly through a range that is not linear (speed in
// percent, say).
#pragma once

#include <QString>

namespace Korrin {

class RangeMapper
{
public:
    virtual ~RangeMapper() = default;

    virtual int getPositionForValue(float value) const = 0;
    virtual float getValueForPosition(int position) const = 0;

    // Unit shown after the value in labels, such as "%".
    virtual QString getUnit() const = 0;

    // An optional name for the value at a position.
    virtual QString getLabel(int position) const
    {
        (void)position;
        return QString();
    }
};

}
