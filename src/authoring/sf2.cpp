#include "authoring/single.h"

namespace authoring {

std::unique_ptr<Source> ReadSoundFont(const std::string& path, std::vector<uint8_t>) {
  return FailedSource(path, Format::Sf2, path + ": SoundFont reading is not built yet");
}

}  // namespace authoring
