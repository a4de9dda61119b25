// Builders of the library's streams and the one place that creates them.
// The library is linked statically, so builders defined in the streams'
// own files would be dropped by the linker; instead the factories call
// these on first use, which also fixes the order of registration.
#pragma once

#include "AudioReadStream.h"
#include "AudioWriteStream.h"
#include "ThingFactory.h"

#include <string>

namespace brindlewick {

using ReadStreamRegistry = ThingFactory<AudioReadStream, std::string>;
using WriteStreamRegistry = ThingFactory<AudioWriteStream, AudioWriteStream::Target>;

template <typename Stream>
using AudioReadStreamBuilder = ConcreteThingBuilder<Stream, AudioReadStream, std::string>;

template <typename Stream>
using AudioWriteStreamBuilder = ConcreteThingBuilder<Stream, AudioWriteStream, AudioWriteStream::Target>;

// Idempotent and thread-safe.
void registerReadStreams();
void registerWriteStreams();

}
