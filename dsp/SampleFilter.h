// A filter over a stream of values, one in and one out per step.
#pragma once

namespace brindlewick {

template <typename T>
class SampleFilter
{
public:
    virtual ~SampleFilter() {}
    virtual int length() const = 0;
    virtual void push(T value) = 0;
    virtual T get() const = 0;
    virtual void reset() = 0;
};

}

namespace Tessaly {
using brindlewick::SampleFilter;
}
