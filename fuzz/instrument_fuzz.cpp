// The instrument exports over arbitrary patch bytes: the whole-patch reader, the sampler model
// and the three writers.
//
// Property: no crash and no read outside a buffer; the reader either gives a reason or a patch
// whose waveforms hold exactly their stored data; every file the writers plan is a RIFF file
// whose sizes add up (or the SFZ text), every region plays a sample of the instrument inside
// its data, and every loop lies inside its sample. A kind may refuse a patch (nothing playable,
// a rate of 0 Hz, a format limit), always with a reason; every sample has at least 3 frames and
// every tuning is a finite number.
#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "instrument/outputs.h"

namespace fuzz {
namespace {

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                               static_cast<uint32_t>(b[at + 3]) << 24);
}

// A RIFF file's chunks tile it exactly.
void CheckRiff(const std::vector<uint8_t>& b, const std::string& name) {
  Require(b.size() >= 12 && Le32At(b, 4) + 8 == b.size(), name + ": RIFF size");
  size_t at = 12;
  while (at < b.size()) {
    Require(at + 8 <= b.size(), name + ": chunk header past the end");
    const uint32_t n = Le32At(b, at + 4);
    at += 8 + n + (n & 1);
  }
  Require(at == b.size(), name + ": chunks do not end with the file");
}

}  // namespace

int Instrument(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  inst::PatchImage img;
  const std::string why = inst::ReadPatchImage(bytes, img);
  if (!why.empty()) return 0;
  Require(!img.waves.empty(), "a patch read with no waveforms");
  const inst::Instrument in = inst::BuildInstrument(img);
  for (const inst::Region& r : in.regions) {
    Require(r.sample >= 0 && static_cast<size_t>(r.sample) < in.samples.size(),
            "region without its sample");
    Require(0 <= r.lokey && r.lokey <= r.hikey && r.hikey <= 127, "key range");
    Require(std::isfinite(r.tune) && std::isfinite(r.gainDb) && std::isfinite(r.pan), "tuning");
  }
  for (const inst::Sample& s : in.samples) {
    const std::vector<int16_t> pcm = inst::AllFrames(s);
    Require(pcm.size() == inst::FrameCount(s), "frames other than counted");
    Require(pcm.size() >= 3, "a sample of fewer than 3 frames");
    Require(!s.looped || (s.loopStart < s.loopEnd && s.loopEnd <= pcm.size()),
            "loop outside its sample");
  }
  for (inst::InstrumentKind k :
       {inst::InstrumentKind::Sample, inst::InstrumentKind::Sfz, inst::InstrumentKind::Sf2,
        inst::InstrumentKind::Xi, inst::InstrumentKind::Iti}) {
    std::vector<inst::OutFile> files;
    const std::string refused =
        inst::Guarded([&] { files = inst::PlanInstrument(img, in, "p", k); });
    Require(refused.empty() || files.empty(), "refused with files");
    for (const inst::OutFile& file : files) {
      const struct {
        std::string path;
        std::vector<uint8_t> bytes;
      } f{file.path, file.body.Whole()};
      Require(f.bytes.size() == file.body.Size(), "a file other than its planned size");
      const std::string ext = f.path.substr(f.path.rfind('.'));
      if (ext == ".xi")
        Require(f.bytes.size() >= 298 &&
                    std::equal(f.bytes.begin(), f.bytes.begin() + 21, "Extended Instrument: "),
                "an XI without its header");
      else if (ext == ".iti")
        Require(f.bytes.size() >= 554 && std::equal(f.bytes.begin(), f.bytes.begin() + 4, "IMPI"),
                "an ITI without its header");
      else if (ext != ".sfz")
        CheckRiff(f.bytes, f.path);
    }
  }
  return 0;
}

}  // namespace fuzz
