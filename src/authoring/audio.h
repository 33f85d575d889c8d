// Decoding of sample data through libsndfile, from memory: a WAV file's data and the Ogg Vorbis
// streams of a SoundFont 3.
#pragma once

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

// Decodes a whole audio file held in memory through libsndfile. Returns "" or the reason.
std::string DecodeAudio(std::span<const uint8_t> bytes, Audio& out);
// Decodes one Ogg Vorbis stream held in memory through libvorbisfile, which gives 16-bit frames
// directly and so is faster for a SoundFont 3's many samples. Returns "" or the reason.
std::string DecodeVorbis(std::span<const uint8_t> bytes, Audio& out);

}  // namespace authoring
