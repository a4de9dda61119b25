// Device-side record object. The application does not record; this holds
// the record target for device implementations that can.
#pragma once

#include "Suspendable.h"

namespace brindlewick {

class ApplicationRecordTarget;

class SystemRecordSource : virtual public Suspendable
{
public:
    explicit SystemRecordSource(ApplicationRecordTarget *target) : m_target(target) {}
    virtual ~SystemRecordSource() = default;

    SystemRecordSource(const SystemRecordSource &) = delete;
    SystemRecordSource &operator=(const SystemRecordSource &) = delete;

protected:
    ApplicationRecordTarget *m_target; // not owned
};

}
