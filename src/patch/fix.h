// Mending a damaged patch: what the validation finds and can be set right for sure, set right in
// a new image of the file, each change named. Pure functions over the file's headers: the sample
// data is copied into the mended file as it is written, never held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/layout.h"

namespace patchfile {

struct Mend {
  std::string code;  // the finding it answers ("data-size")
  int wave;          // 1-based; 0 for the patch as a whole
  std::string what;  // plain ASCII: what was changed, from what to what
};

// A stretch of the mended file: bytes of its own (mended headers), or `size` bytes of the input
// from offset `from` as they are.
struct Piece {
  bool copied = false;
  std::vector<uint8_t> bytes;
  uint64_t from = 0, size = 0;
  uint64_t Size() const { return copied ? size : bytes.size(); }
};

struct Mended {
  std::vector<Piece> pieces;  // the mended file in order; the input itself when nothing changed
  std::vector<Mend> mends;
  std::vector<Finding> left;  // the mended file's findings (its errors make it unusable)
  uint64_t Size() const;
};

// Mends a patch's bytes: the size fields, instrument and layer counts of 0, the two waveform
// counts where the chain shows the right one, GF1PATCH100 and a damaged id, reversed loops and
// loops outside the data, a cut-off last waveform (shortened to what is there, waveforms
// without any data dropped), scale fields both 0 and envelope stages that never move. Mending
// a mended file changes nothing. `read` gives the input's bytes; only its headers are read.
Mended MendPatch(uint64_t fileSize, const ReadAt& read);
// The same over a file in memory, and the mended file's bytes made from it.
Mended MendPatch(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> MendedBytes(const Mended& m, const std::vector<uint8_t>& input);

}  // namespace patchfile
