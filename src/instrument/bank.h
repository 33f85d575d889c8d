// A whole General MIDI bank from a timidity-style config: melodic programs as presets of their
// bank, drumsets as bank 128 with each drum on its key.
#pragma once

#include <string>
#include <vector>

#include "instrument/instrument.h"
#include "instrument/outputs.h"

namespace inst {

struct BankEntry {
  bool drum = false;
  int bank = 0;      // tone bank, or drumset number
  int program = 0;   // program, or the drum's key
  std::string file;  // host path found through the dir lines
  ToneOptions options;
  std::string where;  // "CONFIG:LINE"
};
struct BankConfig {
  std::vector<BankEntry> entries;
  std::vector<std::string> problems;  // lines not understood or options not honoured
  std::vector<std::string> missing;   // patch files that could not be found
  int fontLines = 0;                  // lines naming SoundFonts, skipped
};

// Reads the config and the files it sources. Returns "" or why the config cannot be read.
std::string ReadBankConfig(const std::string& hostPath, BankConfig& out);

// A folder of patches as one melodic bank, tone bank 0: when every name begins with its own
// number from 0 to 127 (as freepats names them), that is its program; otherwise the programs
// go 0, 1, 2 ... in name order. `howNumbered` says which. Returns "" or why there is no bank.
std::string BankFromDirectory(const std::string& dir, BankConfig& out, std::string& howNumbered);

struct BankResult {
  std::vector<OutFile> files;
  std::vector<std::string> failures;  // patches that could not be read, with the reason
  std::vector<std::string> notes;
  std::vector<std::string> replaced;  // later entries of a bank and program that won
  std::string refusal;                // why no file could be built; then `files` is empty
  std::vector<std::string> warnings;  // patches read despite a fault ("FILE: warning: what")
  int presets = 0, patches = 0, waves = 0;
};
// sf2: one file named `out`; sfz: under the directory `out`, one .sfz per preset (drumset N as
// drumset-N.sfz) and their samples in samples/.
BankResult BuildBank(const BankConfig& config, InstrumentKind kind, const std::string& outName);

}  // namespace inst
