#include "authoring/audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace authoring {
namespace {

struct Memory {
  std::span<const uint8_t> bytes;
  sf_count_t at = 0;
};

sf_count_t Length(void* user) {
  return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size());
}
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes.size());
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to = m->at + offset;
  if (whence == SEEK_END) to = size + offset;
  if (to < 0 || to > size) return -1;
  m->at = to;
  return m->at;
}
sf_count_t Read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - m->at, 0, std::max<sf_count_t>(count, 0));
  if (n > 0) std::memcpy(ptr, m->bytes.data() + m->at, static_cast<size_t>(n));
  m->at += n;
  return n;
}
sf_count_t Write(const void*, sf_count_t, void*) {
  return 0;
}
sf_count_t Tell(void* user) {
  return static_cast<Memory*>(user)->at;
}

int StoredBits(int format, bool& exact) {
  exact = true;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      exact = false;
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      exact = false;
      return 32;
    case SF_FORMAT_DOUBLE:
      exact = false;
      return 64;
    default:
      exact = false;
      return 16;
  }
}

}  // namespace

std::string DecodeAudio(std::span<const uint8_t> bytes, Audio& out) {
  out = {};
  Memory mem{bytes};
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (f == nullptr) return std::string("cannot decode the audio data: ") + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0) {
    sf_close(f);
    return info.channels > 2 ? "has " + std::to_string(info.channels) + " channels (1 or 2 read)"
                             : "has no channels or no sample rate";
  }
  out.rate = static_cast<uint32_t>(info.samplerate);
  out.channels = info.channels;
  out.bits = StoredBits(info.format, out.exact);
  // Float data is scaled to the 16-bit range rather than clipped at full scale.
  sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  // Read in blocks rather than by the header's frame count, which damaged data can make absurd.
  constexpr sf_count_t kBlock = 65536;
  std::vector<int16_t> block(static_cast<size_t>(kBlock) * static_cast<size_t>(info.channels));
  for (;;) {
    const sf_count_t n = sf_readf_short(f, block.data(), kBlock);
    if (n <= 0) break;
    out.frames.insert(out.frames.end(), block.begin(),
                      block.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
    if (out.FrameCount() > kMaxFrames) {
      sf_close(f);
      out = {};
      return "decodes to more than 2^30 frames";
    }
  }
  const int err = sf_error(f);
  std::string why =
      err != SF_ERR_NO_ERROR ? std::string("damaged audio data: ") + sf_error_number(err) : "";
  sf_close(f);
  return why;
}

}  // namespace authoring
