// The SoundFont 2 and 3 reader over arbitrary bytes: the hydra, every preset built, samples
// cut by their offsets and Ogg Vorbis samples decoded.
//
// Property: no crash, no read outside a buffer, no allocation the input does not pay for; the
// source holds what every authoring source holds (authoring_check.h).
#include "authoring_check.h"

namespace fuzz {

int SoundFont(const uint8_t* data, size_t size) {
  const auto src = authoring::ReadSoundFont("fuzz.sf2", std::vector<uint8_t>(data, data + size));
  CheckAuthored(*src, "fuzz.sf2");
  return 0;
}

}  // namespace fuzz
