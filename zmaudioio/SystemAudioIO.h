// A device implementation: record and playback sides in one object, with
// one stream that can be suspended. Deleting either side deletes it all.
#pragma once

#include "SystemPlaybackTarget.h"
#include "SystemRecordSource.h"

namespace brindlewick {

class SystemAudioIO : public SystemRecordSource,
                      public SystemPlaybackTarget
{
public:
    SystemAudioIO(ApplicationRecordTarget *target, ApplicationPlaybackSource *source) :
        SystemRecordSource(target), SystemPlaybackTarget(source) {}
    ~SystemAudioIO() override = default;

    virtual bool isRecordSourceOK() const = 0;
};

}
