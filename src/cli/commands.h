// The subcommands and what they share for printing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/kinds.h"

namespace cli {

struct ConvertOptions {
  std::string to;
  std::string outDir = ".";
  bool recursive = false;
  unsigned jobs = 0;  // 0: one per core
  NameStyle names = NameStyle::Host;
  bool force = false;
  bool dryRun = false;
  bool quiet = false;
  bool report = false;  // what each waveform's header fields became (instrument kinds)
  bool json = false;    // the report as one JSON document
  int velocity = 100;   // --to pat: the velocity whose layer a patch keeps
  int root = 60;        // --to pat: the root key of a WAV without one
  std::vector<std::string> paths;
};
int RunConvert(const ConvertOptions& o);
// convert --to pat: SoundFonts, SFZ and WAV files made into patches.
int RunConvertToPat(const ConvertOptions& o);

struct BankOptions {
  std::string config, out, to;
  bool force = false;
  bool quiet = false;
  unsigned jobs = 0;                // --to pat: patches made at once (0: one per core)
  int velocity = 100;               // --to pat
  int gusMemory = 1024;             // KB: the DMXGUS column read
  std::string layout = "timidity";  // --to pat: timidity, ultrasnd or dmxgus
  bool report = false;              // --to pat: what each patch carried and lost
  bool json = false;                // the report as one JSON document
};
int RunBank(const BankOptions& o);
// bank SOURCE --to pat: a SoundFont, or a folder of SFZ files, made into a patch set.
int RunBankToPat(const BankOptions& o);
// Whether a bank's SOURCE is a patch set's config (timidity.cfg, ULTRASND.INI, DMXGUS) rather
// than a SoundFont, SFZ or WAV file.
bool IsPatchSetConfig(const std::string& path);
// bank CONFIG --to pat: the set's patches as they are, in the layout asked for.
int RunBankRelayout(const BankOptions& o);

struct FixOptions {
  std::string outDir;  // "": none
  bool inPlace = false;
  bool dryRun = false;
  bool force = false;
  bool quiet = false;
  std::vector<std::string> paths;
};
int RunFix(const FixOptions& o);

struct PlotOptions {
  std::string out;  // FILE.svg or FILE.png
  bool force = false;
  std::vector<std::string> paths;
};
int RunPlot(const PlotOptions& o);

struct ListOptions {
  bool json = false;
  bool csv = false;
  bool recursive = false;
  std::vector<std::string> paths;
};
int RunList(const ListOptions& o);

struct CheckOptions {
  bool json = false;
  bool recursive = false;
  std::vector<std::string> paths;
};
int RunCheck(const CheckOptions& o);

// A path or text for a terminal or a text file: control characters (C0, DEL, C1), bytes that
// are not UTF-8, and in a locale that is not UTF-8 everything but ASCII become '?', so nothing
// from a file name acts on a terminal.
std::string Clean(std::string_view s);
// "1 patch", "2 patches".
std::string Count(uint64_t n, std::string_view one, std::string_view many);
// "torvek: `message`" on standard error.
void Complain(const std::string& message);

}  // namespace cli
