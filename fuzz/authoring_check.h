// What every authoring source read from any bytes must hold, for the fuzz targets of the
// readers: a reason or presets, never both; regions on samples of their own instrument with
// keys and velocities in range; loops inside their samples; stereo links both ways; every
// message printable and naming the file.
#pragma once

#include <string>

#include "authoring/source.h"
#include "fuzz_support.h"

namespace fuzz {

inline void RequirePrintable(const std::string& s, const std::string& what) {
  for (char c : s) Require(c >= 0x20 && c < 0x7F, what + " holds a control byte: " + s);
}

inline void CheckAuthored(const authoring::Source& src, const std::string& file) {
  Require(src.errors.empty() || src.presets.empty(), "a source with an error and presets");
  for (const std::string& e : src.errors) {
    RequirePrintable(e, "a source error");
    Require(e.rfind(file + ": ", 0) == 0, "a source error without the file: " + e);
  }
  for (const std::string& n : src.notes) RequirePrintable(n, "a note");
  // Enough presets to reach every path; a font of thousands of presets repeats itself.
  for (size_t i = 0; i < src.presets.size() && i < 64; ++i) {
    RequirePrintable(src.presets[i].name, "a preset name");
    const authoring::Preset p = src.Build(i);
    for (const std::string& e : p.errors) {
      RequirePrintable(e, "a preset error");
      Require(e.rfind(file + ": ", 0) == 0, "a preset error without the file: " + e);
    }
    for (const authoring::Loss& l : p.lost) {
      RequirePrintable(l.zone + l.field + l.value, "a loss");
      Require(l.region >= -1 && l.region < static_cast<int>(p.instrument.regions.size()),
              "a loss of a region that is not there");
    }
    const inst::Instrument& in = p.instrument;
    for (const inst::Region& r : in.regions) {
      Require(r.sample >= 0 && static_cast<size_t>(r.sample) < in.samples.size(),
              "a region without its sample");
      Require(0 <= r.lokey && r.lokey <= r.hikey && r.hikey <= 127, "key range");
      Require(0 <= r.lovel && r.lovel <= r.hivel && r.hivel <= 127, "velocity range");
      Require(0 <= r.rootKey && r.rootKey <= 127, "root key");
    }
    for (size_t s = 0; s < in.samples.size(); ++s) {
      const inst::Sample& m = in.samples[s];
      RequirePrintable(m.name, "a sample name");
      Require(!m.pcm.empty(), "a sample without frames");
      Require(m.rate > 0, "a sample without a rate");
      Require(!m.looped || (m.loopStart < m.loopEnd && m.loopEnd <= m.pcm.size()),
              "a loop outside its sample");
      if (m.link >= 0) {
        Require(static_cast<size_t>(m.link) < in.samples.size() &&
                    in.samples[static_cast<size_t>(m.link)].link == static_cast<int>(s),
                "a stereo link one way");
      }
    }
  }
}

}  // namespace fuzz
