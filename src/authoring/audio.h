// Decoding of sample data through libsndfile, from memory: a WAV file's data and the Ogg Vorbis
// streams of a SoundFont 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

struct Audio {
  uint32_t rate = 0;
  int channels = 0;
  int bits = 16;                // the stored width: 8, 16, 24, 32; 16 for compressed data
  bool exact = true;            // false: the stored data had more than 16 bits, or was compressed
  std::vector<int16_t> frames;  // interleaved
  size_t FrameCount() const {
    return channels > 0 ? frames.size() / static_cast<size_t>(channels) : 0;
  }
};

// The most frames one sample may decode to: the largest a patch's 32-bit sizes can hold.
constexpr size_t kMaxFrames = size_t{1} << 30;

// The nearest whole number, ties to even, as lrint rounds: adding and taking away 1.5 x 2^52
// leaves no fraction in a double of magnitude below 2^51. Written out so that a loop over a
// sample's frames runs a vector of them per step rather than a library call per frame.
inline double RoundEven(double x) {
  constexpr double kShift = 6755399441055744.0;
  return (x + kShift) - kShift;
}
// Frames scaled by `gain` (at most 1).
inline void ScaleFrames(const int16_t* __restrict in, int16_t* __restrict out, size_t n,
                        double gain) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(RoundEven(in[i] * gain));
}
// Two channels mixed into one, each at its gain (at most 1).
inline void MixFrames(const int16_t* __restrict a, double ga, const int16_t* __restrict b,
                      double gb, int16_t* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(RoundEven((a[i] * ga + b[i] * gb) / 2));
}

// Decodes a whole audio file held in memory through libsndfile. Returns "" or the reason.
std::string DecodeAudio(std::span<const uint8_t> bytes, Audio& out);
// Decodes one Ogg Vorbis stream held in memory through libvorbisfile, which gives 16-bit frames
// directly and so is faster for a SoundFont 3's many samples. Returns "" or the reason.
std::string DecodeVorbis(std::span<const uint8_t> bytes, Audio& out);

}  // namespace authoring
