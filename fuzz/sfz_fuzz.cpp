// The SFZ parser over arbitrary text, with a WAV of arbitrary bytes for it to play.
//
// The input up to its first NUL is the text of d/fuzz.sfz; the rest is d/x.wav. Its includes
// find d/inc.sfz (a group and a region) and d/fuzz.sfz itself; d/loop.wav is a good looped
// sample.
//
// Property: no crash, no read outside a buffer, no endless include; the source holds what
// every authoring source holds (authoring_check.h).
#include <algorithm>
#include <map>

#include "authoring_check.h"
#include "instrument/writers.h"

namespace fuzz {
namespace {

class Files : public authoring::Loader {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::string Load(const std::string& path, std::vector<uint8_t>& bytes) override {
    auto it = files.find(path);
    if (it == files.end()) return "No such file or directory";
    bytes = it->second;
    return "";
  }
};

std::vector<uint8_t> LoopWav() {
  inst::WavSpec s;
  s.rate = 22050;
  for (int i = 0; i < 400; ++i) s.data.push_back(static_cast<uint8_t>(i * 37));
  s.loops.push_back({0, 20, 150, 0});
  return inst::BuildWav(s);
}

}  // namespace

int Sfz(const uint8_t* data, size_t size) {
  const uint8_t* nul = std::find(data, data + size, 0);
  const std::string text(data, nul);
  Files l;
  l.files["d/fuzz.sfz"] = std::vector<uint8_t>(data, nul);
  l.files["d/x.wav"] = std::vector<uint8_t>(nul == data + size ? nul : nul + 1, data + size);
  static const std::vector<uint8_t> loop = LoopWav();
  l.files["d/loop.wav"] = loop;
  const std::string inc = "<group> ampeg_release=1 <region> sample=loop.wav key=60\n";
  l.files["d/inc.sfz"] = std::vector<uint8_t>(inc.begin(), inc.end());
  const auto src = authoring::ReadSfz("d/fuzz.sfz", text, l);
  CheckAuthored(*src, "d/fuzz.sfz");
  // The same bytes as a WAV file of their own.
  const auto wav = authoring::ReadWav("d/x.wav", l.files["d/x.wav"]);
  CheckAuthored(*wav, "d/x.wav");
  return 0;
}

}  // namespace fuzz
