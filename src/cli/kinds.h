// The output kinds of `convert --to`: the full screen's three sample writers, one file per
// waveform, and room for kinds that make their files from a whole patch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/inputs.h"
#include "export/export.h"
#include "host/host.h"

namespace cli {

enum class NameStyle { Host, Dos };

// One patch as a kind sees it.
struct PatchJob {
  const Input& input;
  const ReadPatch& patch;
  NameStyle names;
};

// An output a whole-patch kind plans: its file name in the output directory.
struct PlannedOutput {
  std::string hostName;
  int wave = 0;  // the waveform it comes from, 1-based; 0 for the whole patch
};

// Thrown by a kind's producer: the output failed for the reason given.
struct OutputFailure {
  std::string reason;
};

// What a whole-patch kind carries of each waveform's header fields (convert --report).
struct InstrumentReport {
  uint32_t carried = 0, lost = 0;
  std::vector<std::string> lines;  // text, or one JSON document per patch
};

struct OutputKind {
  std::string_view name;     // the value of --to
  std::string_view summary;  // one line for --help
  // Per-waveform kinds: the writer of the full screen's key and the extension of host names.
  bool perWave = true;
  SampleKind sample = SampleKind::Raw;
  std::string_view hostExt;
  // Whole-patch kinds: what files a patch gives, and how one is written into a staged file
  // (a new hidden file beside its place, moved there once all of the patch's files are made).
  std::function<std::vector<PlannedOutput>(const PatchJob&)> plan;
  std::function<void(const PatchJob&, const PlannedOutput&, host::StagedFile&)> produce;
  // Kinds that can tell what they lose: adds the patch's report.
  std::function<void(const PatchJob&, bool json, InstrumentReport&)> report;
};

const std::vector<OutputKind>& OutputKinds();
const OutputKind* FindKind(std::string_view name);

// A host file name without its last extension ("a.b.pat" is "a.b"); a name that starts with its
// only dot is its own stem. Every host output name of a patch is made from it.
std::string HostStem(const std::string& name);
// `<host file stem>-<waveform number, two digits>.<ext>`.
std::string HostOutputName(const std::string& patchHostName, int wave, std::string_view ext);

}  // namespace cli
