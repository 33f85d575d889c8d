// Planning and writing the files of the instrument kinds: every file is built in memory first,
// then all of them written under temporary names and renamed into place, so a failure leaves
// nothing half-written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "instrument/instrument.h"
#include "instrument/patch_image.h"

namespace inst {

enum class InstrumentKind { Sample, Sfz, Sf2 };
// "sample", "sfz", "sf2"; false for another word.
bool ParseInstrumentKind(const std::string& word, InstrumentKind& kind);

struct OutFile {
  std::string path;  // relative to the output directory, '/' separated
  std::vector<uint8_t> bytes;
};

// The files one patch becomes, named after `stem` (the patch file's name without extension):
// sample: <stem>-NN.sample.wav per waveform; sfz: <stem>.sfz and <stem>/<stem>-NN.wav;
// sf2: <stem>.sf2.
std::vector<OutFile> PlanInstrument(const PatchImage& patch, const Instrument& instrument,
                                    const std::string& stem, InstrumentKind kind);

// Why a patch whose waveforms none can play is no instrument.
inline constexpr const char* kNothingPlays =
    "no waveform can play (each lacks a sample rate, a root frequency or 2 frames of data)";

// Runs `build`, which plans or builds files in memory. Returns "" or, when a format cannot hold
// what it was given or memory runs out, the reason; nothing has been written then.
std::string Guarded(const std::function<void()>& build);

// Writes the files under `dir` (created when missing). An existing file, or a link, at an
// output name is replaced only with `force`; otherwise nothing is written and the reason names
// it. Returns "" or the reason.
std::string WriteOutputs(const std::string& dir, const std::vector<OutFile>& files, bool force);

}  // namespace inst
