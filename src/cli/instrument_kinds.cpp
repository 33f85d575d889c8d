// The instrument kinds of `convert --to`: sample, sfz, sf2, xi and iti, made from a whole patch.
#include "cli/instrument_kinds.h"

#include "cli/commands.h"
#include "cli/kinds.h"
#include "host/host.h"
#include "instrument/outputs.h"
#include "instrument/report.h"
#include "instrument/writers.h"
#include "tracker/tracker.h"

namespace cli {

namespace {

// The files of the patch converted last: a kind's producer is called once per file, and a
// process converts one patch at a time.
struct Built {
  // The patch's real directory joined to its file name. Together with `kind` it says which build
  // the other members belong to.
  std::string key;
  inst::InstrumentKind kind{};
  std::string error;
  inst::Instrument instrument;
  std::vector<inst::OutFile> files;
};

// The plan, produce and report callbacks all come here, so for one patch and kind the first call
// does the work and the later ones get the stored result. The reference is to a single static
// object that a call with another patch or kind overwrites: use it before the next such call and
// don't keep it.
const Built& Build(const PatchJob& job, inst::InstrumentKind kind) {
  static Built b;
  const std::string path = job.input.Dir() + "/" + job.input.name;
  if (b.key == path && b.kind == kind) return b;
  b = Built{};
  // Key and kind are set before anything can fail, so a failed build is remembered too and its
  // error comes back without loading the patch again.
  b.key = path;
  b.kind = kind;
  inst::PatchImage img;
  b.error = inst::LoadPatchImage(path, img);
  if (!b.error.empty()) return b;
  // The steps build on each other: the instrument comes first, then its report is adjusted for the
  // kind, and the files are planned last from the result.
  b.error = inst::Guarded([&] {
    b.instrument = inst::BuildInstrument(img);
    if (kind == inst::InstrumentKind::Sample)
      b.instrument.report = inst::SampleReport(img, b.instrument);
    if (kind == inst::InstrumentKind::Sf2) inst::ReportSf2Rates(b.instrument);
    if (kind == inst::InstrumentKind::Xi || kind == inst::InstrumentKind::Iti) {
      tracker::Plan plan = tracker::MakePlan(
          img, b.instrument,
          kind == inst::InstrumentKind::Xi ? tracker::Format::Xi : tracker::Format::Iti);
      // The plan's report and notes replace the instrument's own, so both PlanInstrument and the
      // report callback work from the tracker's version.
      b.instrument.report = std::move(plan.report);
      b.instrument.notes = std::move(plan.notes);
    }
    b.files = inst::PlanInstrument(img, b.instrument, HostStem(job.input.name), kind);
  });
  if (!b.error.empty()) b.files.clear();
  return b;
}

OutputKind Kind(std::string_view name, std::string_view summary, inst::InstrumentKind k) {
  OutputKind o;
  o.name = name;
  o.summary = summary;
  o.perWave = false;
  // `k` is captured by value because the callbacks live on in the kind table after this function
  // returns.
  o.plan = [k](const PatchJob& job) {
    const Built& b = Build(job, k);
    if (!b.error.empty()) throw OutputFailure{b.error};
    std::vector<PlannedOutput> out;
    for (const inst::OutFile& f : b.files) out.push_back({f.path, 0});
    return out;
  };
  // Finds the file again by its name, so `out.hostName` must be a path that plan returned for the
  // same patch and kind.
  o.produce = [k](const PatchJob& job, const PlannedOutput& out, host::StagedFile& file) {
    const Built& b = Build(job, k);
    for (const inst::OutFile& f : b.files) {
      if (f.path != out.hostName) continue;
      const std::string why =
          inst::WriteBody(f.body, [&file](const uint8_t* p, size_t n) { return file.Write(p, n); });
      if (!why.empty()) throw OutputFailure{why};
      return;
    }
    // A failed build ends here as well, since its file list was cleared.
    throw OutputFailure{"not planned"};
  };
  o.report = [k](const PatchJob& job, bool json, InstrumentReport& r) {
    const Built& b = Build(job, k);
    // Adds nothing for a failed build: its error is thrown by plan.
    if (!b.error.empty()) return;
    const inst::ReportTotals t = inst::Totals(b.instrument);
    // Added to, not assigned, so one report can sum several patches.
    r.carried += static_cast<uint32_t>(t.carried);
    r.lost += static_cast<uint32_t>(t.lost);
    if (json) {
      nlohmann::json j = inst::ReportJson(b.instrument);
      j["patch"] = job.input.Path();
      // The replace handler puts a substitute character for invalid UTF-8, where the default would
      // throw. An indent of -1 keeps the document on one line.
      r.lines.push_back(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      r.lines.push_back(inst::ReportText(Clean(job.input.Path()), b.instrument));
    }
  };
  return o;
}

}  // namespace

void AddInstrumentKinds(std::vector<OutputKind>& kinds) {
  kinds.push_back(
      Kind("sample",
           "one WAV per waveform at its exact rate and width, with its loop, root and key "
           "range (smpl, inst)",
           inst::InstrumentKind::Sample));
  kinds.push_back(Kind("sfz", "one SFZ instrument per patch beside a folder of its samples",
                       inst::InstrumentKind::Sfz));
  kinds.push_back(Kind("sf2",
                       "one SoundFont 2 per patch: a preset, an instrument, a zone per waveform",
                       inst::InstrumentKind::Sf2));
  kinds.push_back(Kind("xi",
                       "one FastTracker 2 instrument (XI 1.02) per patch: up to 16 samples, "
                       "its key map, envelope and auto-vibrato",
                       inst::InstrumentKind::Xi));
  kinds.push_back(Kind("iti",
                       "one Impulse Tracker instrument (ITI 2.14) per patch: up to 99 samples, "
                       "its key map, envelope and sample vibrato",
                       inst::InstrumentKind::Iti));
}

}  // namespace cli
