// The chunks of a WAV file that say how it plays as an instrument: smpl (root, pitch fraction,
// loops) and inst (root, fine tune, gain, key and velocity range). The data itself is
// libsndfile's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

struct WavChunks {
  struct Loop {
    uint32_t type = 0, start = 0, end = 0, fraction = 0, count = 0;  // end: the last frame
  };
  struct Smpl {
    bool present = false;
    uint32_t unity = 60, fraction = 0;
    std::vector<Loop> loops;
  };
  struct Inst {
    bool present = false;
    int unity = 60, fineTune = 0, gain = 0, lokey = 0, hikey = 127, lovel = 1, hivel = 127;
  };
  Smpl smpl;
  Inst inst;
  std::vector<std::string> notes;  // what was ignored, without the file's name
};
WavChunks ReadWavChunks(std::span<const uint8_t> bytes);

}  // namespace authoring
