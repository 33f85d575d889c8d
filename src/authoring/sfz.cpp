#include "authoring/single.h"

namespace authoring {

std::unique_ptr<Source> ReadSfz(const std::string& path, const std::string&, Loader&) {
  return FailedSource(path, Format::Sfz, path + ": SFZ reading is not built yet");
}

}  // namespace authoring
