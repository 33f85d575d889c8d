// The instrument writers: exact-rate WAV samples with their loop and key data, SFZ text and
// SoundFont 2 banks. Each returns the bytes of its files; writing them is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "instrument/body.h"
#include "instrument/instrument.h"
#include "instrument/patch_image.h"

namespace inst {

// A RIFF WAVE file with its data, a smpl chunk and an inst chunk.
struct WavLoop {
  uint32_t type = 0;            // 0 forward, 1 alternating, 2 backward
  uint32_t start = 0, end = 0;  // frames; end is the loop's last frame
  uint32_t fraction = 0;        // of a frame, in 1/2^32
};
struct WavSpec {
  uint32_t rate = 0;
  bool sixteenBit = true;
  std::vector<uint8_t> data;  // as WAV stores it: 16-bit signed or 8-bit unsigned
  // Or, for data as long as the patch's, `streamedBytes` made by `stream` as the file is written.
  uint64_t streamedBytes = 0;
  std::function<void(const Sink&)> stream;
  uint8_t unityNote = 60;      // smpl: the key at or below the pitch
  uint32_t pitchFraction = 0;  // semitone above the unity note, in 1/2^32
  std::vector<WavLoop> loops;
  uint8_t instNote = 60;  // inst: the nearest key
  int8_t fineTune = 0;    // cents from instNote
  int8_t gainDb = 0;
  uint8_t lowKey = 0, highKey = 127;
};
FileBody WavBody(const WavSpec& spec);
std::vector<uint8_t> BuildWav(const WavSpec& spec);

// One waveform of a patch exactly as stored: its own rate and width, its loop as the patch
// has it (forward, alternating or backward) with the end fraction, its root and key range.
WavSpec SampleWav(const PatchWave& wave, const Instrument& instrument, int waveNumber);
// A processed sample of the instrument (loop forward, bidirectional unrolled).
WavSpec ProcessedWav(const Sample& sample, bool eightBit, const Instrument& instrument,
                     int sampleIndex);

// SFZ: one region per region of the instrument; `samplePath(i)` names sample i's file as the
// text refers to it (relative to the .sfz), each made by SfzSamplePath. `header` is comment
// text: every line of it is written as a comment of printable ASCII.
std::string BuildSfz(const Instrument& instrument, const std::vector<std::string>& samplePaths,
                     const std::string& header);

// A name for a sample file or folder that an SFZ can refer to: no byte that would end the
// line, start a header or make the rest read as an opcode ('=', '<', '>', controls, non-ASCII),
// and no leading '.' (no hidden name, no "..").
std::string SfzSafeName(const std::string& name);
// One line of printable ASCII for a comment: controls and other bytes as '?'.
std::string CommentText(const std::string& text);

// SoundFont 2: presets of instruments.
struct Sf2Preset {
  std::string name;
  uint16_t bank = 0, program = 0;
  std::vector<const Instrument*> parts;  // their regions together make one instrument
};
FileBody Sf2Body(const std::string& bankName, const std::vector<Sf2Preset>& presets);
// The report's sample rates as a SoundFont 2 of the instrument holds them: the rate also carries
// the part of a waveform's tune that the format's whole cents cannot.
void ReportSf2Rates(Instrument& in);
std::vector<uint8_t> BuildSf2(const std::string& bankName, const std::vector<Sf2Preset>& presets);

// Timecents of a time in seconds, clamped to the range a generator allows.
int16_t Timecents(double seconds, int lo, int hi);

}  // namespace inst
