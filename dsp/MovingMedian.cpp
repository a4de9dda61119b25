#include "MovingMedian.h"

#include <iostream>

namespace brindlewick {

void warnMovingMedianNaN() noexcept
{
    std::cerr << "WARNING: MovingMedian: NaN encountered\n";
}

}
