/*
 * Holds the table of output kinds, the lookup by name and the rules for naming output files. The
 * table is built on first use: three per-waveform kinds, then those AddInstrumentKinds appends,
 * then `pat`. FindKind hands out pointers into it, which stay valid because the table is static
 * and const.
 */
#include "cli/kinds.h"

#include <cstdio>

#include "cli/instrument_kinds.h"

namespace cli {

const std::vector<OutputKind>& OutputKinds() {
  static const std::vector<OutputKind> kinds = [] {
    std::vector<OutputKind> k;
    OutputKind raw;
    raw.name = "raw";
    raw.summary = "8-bit signed raw samples, loop points in the file's date stamp (the R key)";
    raw.sample = SampleKind::Raw;
    raw.hostExt = "raw";
    k.push_back(raw);
    OutputKind st3;
    st3.name = "st3";
    st3.summary = "Scream Tracker 3 samples (the S key)";
    st3.sample = SampleKind::St3;
    st3.hostExt = "smp";
    k.push_back(st3);
    OutputKind wav;
    wav.name = "wav";
    wav.summary = "RIFF WAV files, 8- or 16-bit as the waveform (the W key)";
    wav.sample = SampleKind::Wav;
    wav.hostExt = "wav";
    k.push_back(wav);
    AddInstrumentKinds(k);
    // Made from SoundFonts, SFZ and WAV files rather than from patches (author_cmd.cpp).
    OutputKind pat;
    pat.name = "pat";
    pat.summary =
        "GF1 patches from SoundFonts (one per preset), SFZ and WAV files (one each): the inputs "
        "are those, not patches";
    // No plan or produce is set for this kind, and calling an empty std::function throws, so
    // callers must handle it apart.
    pat.perWave = false;
    k.push_back(pat);
    return k;
  }();
  return kinds;
}

// The match is exact, case included; null means no such kind.
const OutputKind* FindKind(std::string_view name) {
  for (const OutputKind& k : OutputKinds())
    if (k.name == name) return &k;
  return nullptr;
}

std::string HostStem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string HostOutputName(const std::string& patchHostName, int wave, std::string_view ext) {
  const std::string stem = HostStem(patchHostName);
  char num[16];
  // Two digits are the least, not the most: "piano.pat" with wave 3 and "wav" gives
  // "piano-03.wav", wave 120 gives "piano-120.wav".
  std::snprintf(num, sizeof num, "-%02d.", wave);
  return stem + num + std::string(ext);
}

}  // namespace cli
