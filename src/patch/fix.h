// Mending a damaged patch: what the validation finds and can be set right for sure, set right in
// a new image of the file, each change named. Pure functions over bytes.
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

struct Mended {
  std::vector<uint8_t> bytes;  // the mended file; the input itself when nothing was changed
  std::vector<Mend> mends;
  std::vector<Finding> left;  // the mended file's findings (its errors make it unusable)
};

// Mends a patch's bytes: the size fields, instrument and layer counts of 0, the two waveform
// counts where the chain shows the right one, GF1PATCH100 and a damaged id, reversed loops and
// loops outside the data, a cut-off last waveform (shortened to what is there, waveforms
// without any data dropped), scale fields both 0 and envelope stages that never move. Mending
// a mended file changes nothing.
Mended MendPatch(const std::vector<uint8_t>& bytes);

}  // namespace patchfile
