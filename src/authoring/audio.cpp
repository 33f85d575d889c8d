/*
 * Turns encoded bytes into interleaved 16-bit frames by giving two decoding libraries a file-like
 * view of a span. The view is a cursor, Memory, passed to the callbacks as their user pointer; the
 * libsndfile and libvorbisfile callbacks share it, so both decoders see the same bounds. Each
 * decoder resets its output, opens the stream, checks channels and rate, then appends block by
 * block until the end, an error or the frame limit. An empty string means success; otherwise the
 * text is the reason.
 */
#include "authoring/audio.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace authoring {
namespace {

// Borrows the caller's bytes. `at` stays within 0 to the size: Seek refuses anything outside and
// the readers stop at the end.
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
  // A read near the end is shortened: with 10 bytes, `at` 8 and a count of 4, n is 2. A negative
  // count gives 0.
  const sf_count_t n = std::clamp<sf_count_t>(size - m->at, 0, std::max<sf_count_t>(count, 0));
  if (n > 0) std::memcpy(ptr, m->bytes.data() + m->at, static_cast<size_t>(n));
  m->at += n;
  return n;
}
// Fills the write slot of libsndfile's callback table; the stream is opened with SFM_READ.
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

size_t VorbisRead(void* to, size_t size, size_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (size == 0) return 0;
  const auto left = static_cast<size_t>(static_cast<sf_count_t>(m->bytes.size()) - m->at);
  // Only whole items count, as with fread: size 4, count 3 and 10 bytes left give 2 items, and the
  // last 2 bytes stay unread.
  const size_t n = std::min(size * count, left) / size;
  std::memcpy(to, m->bytes.data() + m->at, n * size);
  m->at += static_cast<sf_count_t>(n * size);
  return n;
}
int VorbisSeek(void* user, ogg_int64_t offset, int whence) {
  // Seek returns the new position, but fseek's convention, which libvorbisfile follows, is 0 for
  // success.
  return Seek(static_cast<sf_count_t>(offset), whence, user) < 0 ? -1 : 0;
}
long VorbisTell(void* user) {
  return static_cast<long>(static_cast<Memory*>(user)->at);
}

}  // namespace

std::string DecodeVorbis(std::span<const uint8_t> bytes, Audio& out) {
  out = {};
  Memory mem{bytes};
  OggVorbis_File f;
  // There is no close callback because the bytes belong to the caller; ov_clear then frees only
  // the decoder's own state.
  const ov_callbacks io{VorbisRead, VorbisSeek, nullptr, VorbisTell};
  if (ov_open_callbacks(&mem, &f, nullptr, 0, io) != 0) return "not an Ogg Vorbis stream";
  const vorbis_info* vi = ov_info(&f, -1);
  if (vi == nullptr || vi->channels < 1 || vi->channels > 2 || vi->rate <= 0) {
    ov_clear(&f);
    return "an Ogg Vorbis stream without 1 or 2 channels";
  }
  out.channels = vi->channels;
  out.rate = static_cast<uint32_t>(vi->rate);
  out.exact = false;
  std::vector<char> block(65536);
  std::string why;
  for (;;) {
    int section = 0;
    // Little-endian, 16-bit, signed.
    const long n = ov_read(&f, block.data(), static_cast<int>(block.size()), 0, 2, 1, &section);
    if (n == OV_HOLE) continue;  // a gap in the stream: the data goes on after it
    if (n < 0) {
      why = "damaged Ogg Vorbis data";
      break;
    }
    if (n == 0) break;
    // The casts to uint8_t keep a negative char from filling the high byte with ones: 80h then 12h
    // gives 1280h.
    for (long i = 0; i + 1 < n; i += 2)
      out.frames.push_back(
          static_cast<int16_t>(static_cast<uint8_t>(block[static_cast<size_t>(i)]) |
                               static_cast<uint8_t>(block[static_cast<size_t>(i + 1)]) << 8));
    if (out.FrameCount() > kMaxFrames) {
      why = "decodes to more than 2^30 frames";
      break;
    }
  }
  ov_clear(&f);
  // A failure discards the frames already decoded, so the caller gets a default Audio with the
  // reason.
  if (!why.empty()) out = {};
  return why;
}

std::string DecodeAudio(std::span<const uint8_t> bytes, Audio& out) {
  out = {};
  Memory mem{bytes};
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  // No handle exists after a failed open, so the reason is asked of the null handle.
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
  // Sized in values, while sf_readf_short counts frames: a stereo block holds 131,072 values. The
  // channel check above must come first.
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
  // A read of 0 frames ends the loop at the end of data and on an error alike; this tells them
  // apart, and must run before the handle is closed. Frames read before the damage stay in `out`.
  const int err = sf_error(f);
  std::string why =
      err != SF_ERR_NO_ERROR ? std::string("damaged audio data: ") + sf_error_number(err) : "";
  sf_close(f);
  return why;
}

}  // namespace authoring
