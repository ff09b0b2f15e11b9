#pragma once
// How a PulseAudio source's native sample format is read.
#include <pulse/sample.h>

#include "brindle/audio/capture.hpp"

namespace brindle::audio {

// The formats the converter reads as they are; any other is asked for as 32-bit float. 24 bits in
// a 32-bit container (S24_32LE) sits in the low bits, so reading it as I32 would be 48 dB too quiet.
inline SampleFormat detect_sample_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_FLOAT32LE: return SampleFormat::F32;
    case PA_SAMPLE_S16LE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE: return SampleFormat::I24;
    case PA_SAMPLE_S32LE: return SampleFormat::I32;
    default: return SampleFormat::Unsupported;
  }
}

}  // namespace brindle::audio
