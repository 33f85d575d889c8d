// A SoundFont made from patches, read back: what the patches held that the font could not, put
// back, so that the patch made again plays as the first did in every player. A SoundFont holds
// neither a bidirectional loop nor a loop point between frames, so the exports unroll such loops
// into whole frames of a forward loop (TiMidity++ pre-resamples a forward loop, never a
// bidirectional one), and tune in whole cents over a whole rate; the rest is noted in the
// font's comment.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "instrument/instrument.h"

namespace authoring {

// When the sample's forward loop is, frame for frame, what the instrument exports make of a
// bidirectional or fractional loop, makes it that loop again over the frames it was unrolled
// from (the unrolled copy dropped) and returns true. Found from the data alone and only when
// exact: any other loop is left as it is.
// `hintStart` and `hintEnd` (frames with fractions, from the font's note) name the loop to try
// first, where several give the same frames.
bool FoldUnrolledLoop(inst::Sample& s, double hintStart = -1, double hintEnd = -1);

// A patch's fields as the font's comment notes them.
struct PatchFields {
  uint32_t rate = 0, rootMilliHz = 0;
  double loopStart = -1, loopEnd = -1;  // frames, with fractions; -1 when not noted
};
// The note of a font its ISFT names as ours, by sample header index; empty when there is none
// or any of it is not as written.
std::map<size_t, PatchFields> ReadPatchNote(std::string_view software, std::string_view comment);
// Puts the noted fields back into a sample and the regions that play it, each only where it
// agrees with what the font itself says (the rate and root with the pitch the regions play, the
// loop with the sample's loop as the exports round it): a font edited since is played as it is
// now. Returns whether anything was put back.
bool RestorePatchFields(const PatchFields& fields, inst::Sample& s,
                        const std::vector<inst::Region*>& regions);

}  // namespace authoring
