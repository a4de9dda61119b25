// Material for the playback benchmarks, generated so that nothing is
// downloaded: a synthetic band for loading and callback cost, a steady tone
// for latency, and the encoders that turn them into files.
#pragma once

#include <string>
#include <vector>

namespace playbench {

// Interleaved stereo: bass, chords, melody, kick, snare and hi-hat at
// 120 BPM, so that the stretcher meets tonal partials and transients as in
// music and a lossy encoder has real work to do. Deterministic.
std::vector<float> musicLike(double seconds, int rate);

// Interleaved stereo sine, the same in both channels.
std::vector<float> steadyTone(double freq, double seconds, int rate, double amplitude);

// Through the application's write factory, which picks the encoder by the
// extension ("wav": 24-bit WAV, "opus": Ogg Opus).
void writeThroughFactory(const std::string &path, const std::vector<float> &stereo, int rate);

// Name of libavcodec's MP3 encoder, empty when this build has none.
std::string mp3EncoderName();

// Through libavformat: container is a muxer name ("mp3", "ipod"), codec an
// encoder name.
void writeMedia(const std::string &path, const std::string &container,
                const std::string &codec, const std::vector<float> &stereo, int rate);

}
