// Something that can stop and restart its stream without closing it.
#pragma once

namespace brindlewick {

class Suspendable
{
public:
    virtual ~Suspendable() = default;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

}
