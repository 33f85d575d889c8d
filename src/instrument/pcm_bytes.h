// Sample data between its stored bytes and signed 16-bit frames. These loops run over every
// byte of a patch: each takes its input and output as distinct (restrict), so that it runs a
// vector of samples per step, and 16-bit little-endian data on a little-endian host is copied.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace inst {

// 16-bit little-endian samples, `flip` XORed into each (0x8000 for unsigned data).
inline void Pcm16FromBytes(const uint8_t* __restrict in, int16_t* __restrict out, size_t n,
                           uint16_t flip) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, 2 * n);
    if (flip != 0)
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(out[i]) ^ flip);
  } else {
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8) ^ flip);
  }
}

// 8-bit samples as the high byte of each frame.
inline void Pcm16From8(const uint8_t* __restrict in, int16_t* __restrict out, size_t n,
                       uint16_t flip) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[i] << 8) ^ flip);
}

// What std::lround gives (halves away from zero) for |v| < 2^31, inline: the library call
// would be made once for every frame an unrolled loop computes.
inline int32_t RoundHalfAway(double v) {
  const auto whole = static_cast<int32_t>(v);  // toward zero
  const double rest = v - whole;               // exact: the fraction of a double fits in one
  return whole + (rest >= 0.5) - (rest <= -0.5);
}

// Frames as 16-bit little-endian signed samples.
inline void BytesFromPcm16(const int16_t* __restrict in, uint8_t* __restrict out, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const auto u = static_cast<uint16_t>(in[i]);
      out[2 * i] = static_cast<uint8_t>(u & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
  }
}

// Frames as 8-bit unsigned samples (their high byte, sign flipped), as 8-bit WAV data.
inline void Unsigned8FromPcm16(const int16_t* __restrict in, uint8_t* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((static_cast<uint16_t>(in[i]) >> 8) ^ 0x80);
}

}  // namespace inst
