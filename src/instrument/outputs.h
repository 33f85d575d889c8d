// Planning and writing the files of the instrument kinds: every file is planned first (its
// heads and records in memory, its sample data to be read from the patch as it is written),
// then all of them written under temporary names and renamed into place, so a failure leaves
// nothing half-written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "instrument/body.h"
#include "instrument/instrument.h"
#include "instrument/patch_image.h"

namespace inst {

enum class InstrumentKind { Sample, Sfz, Sf2, Xi, Iti };
// "sample", "sfz", "sf2", "xi", "iti"; false for another word.
bool ParseInstrumentKind(const std::string& word, InstrumentKind& kind);

struct OutFile {
  std::string path;  // relative to the output directory, '/' separated
  FileBody body;
};

// The files one patch becomes, named after `stem` (the patch file's name without extension):
// sample: <stem>-NN.sample.wav per waveform; sfz: <stem>.sfz and <stem>/<stem>-NN.wav;
// sf2: <stem>.sf2; xi: <stem>.xi; iti: <stem>.iti.
std::vector<OutFile> PlanInstrument(const PatchImage& patch, const Instrument& instrument,
                                    const std::string& stem, InstrumentKind kind);

// Why a patch whose waveforms none can play is no instrument.
inline constexpr const char* kNothingPlays =
    "no waveform can play (each lacks a sample rate, a root frequency or 2 frames of data)";

// Runs `build`, which plans or builds files in memory. Returns "" or, when a format cannot hold
// what it was given or memory runs out, the reason; nothing has been written then.
std::string Guarded(const std::function<void()>& build);

// Told of the bytes written so far of all the files' `total`, every few megabytes.
using WriteProgress = std::function<void(uint64_t done, uint64_t total)>;

// Writes the files under `dir` (created when missing). An existing file, or a link, at an
// output name is replaced only with `force`; otherwise nothing is written and the reason names
// it. A patch that cannot give its data any more fails the whole too. Returns "" or the reason.
std::string WriteOutputs(const std::string& dir, const std::vector<OutFile>& files, bool force,
                         const WriteProgress& progress = {});

// Writes one file's body in large writes through `write` (0 or errno). Returns "" or the reason
// (the errno's text, or why the patch could not be read); `progress` as above.
using BlockWriter = std::function<int(const uint8_t* bytes, size_t n)>;
std::string WriteBody(const FileBody& body, const BlockWriter& write,
                      const std::function<void(uint64_t n)>& progress = {});

}  // namespace inst
