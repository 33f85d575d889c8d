// `torvek fix`: each patch mended as far as its damage can be set right for sure, finding by
// finding, into a directory of its own or in place through a new file and a rename. The mends
// are decided from the headers; the sample data is copied as the new file is written, so a patch
// of any size costs a block of memory.
#include <memory>
#include <set>

#include "cli/commands.h"
#include "host/host.h"
#include "instrument/outputs.h"
#include "patch/fix.h"

namespace cli {

namespace {

std::string Line(const std::string& path, int wave, const std::string& text,
                 const std::string& code) {
  std::string s = Clean(path) + ": ";
  if (wave) s += "waveform " + std::to_string(wave) + ": ";
  return s + text + " [" + code + "]\n";
}

// The mended file: its own headers, and the patch's data copied from the file still open.
inst::FileBody BodyOf(const patchfile::Mended& m, const std::shared_ptr<host::InputFile>& file,
                      const std::string& path) {
  inst::FileBody body;
  for (const patchfile::Piece& p : m.pieces) {
    if (p.copied)
      body.streams.push_back(inst::StretchOfFile(file, path, body.bytes.size(), p.from, p.size));
    else
      body.bytes.insert(body.bytes.end(), p.bytes.begin(), p.bytes.end());
  }
  return body;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunFix(const FixOptions& o) {
  const Inputs inputs = Gather(o.paths, false);
  bool failed = false;
  for (const std::string& f : inputs.failures) {
    Complain(Clean(f));
    failed = true;
  }
  size_t mendedPatches = 0, changes = 0, sound = 0, failures = 0;
  std::set<std::string> outNames;
  const std::string outDir = o.outDir.empty() ? "" : host::RealPath(o.outDir);
  for (const Input& in : inputs.files) {
    const std::string source = in.Dir() + "/" + in.name;
    const auto fail = [&](const std::string& why) {
      Complain(Clean(in.Path()) + ": " + why);
      ++failures;
      failed = true;
    };
    const auto file = std::make_shared<host::InputFile>();
    if (file->Open(source) != 0) {
      fail("cannot be read");
      continue;
    }
    bool unread = false;
    const patchfile::Mended m =
        patchfile::MendPatch(file->Size(), [&](uint64_t at, uint8_t* buf, uint32_t n) {
          unread = unread || file->ReadAt(at, buf, n) != 0;
          return !unread;
        });
    if (unread) {
      fail("cannot be read");
      continue;
    }
    std::string report;
    for (const patchfile::Mend& x : m.mends)
      report += Line(in.Path(), x.wave, (o.dryRun ? "would mend: " : "mended: ") + x.what, x.code);
    // What stays wrong: errors keep the patch from being written, warnings are said.
    bool errors = false;
    for (const patchfile::Finding& f : m.left) {
      const bool error = f.severity == patchfile::Severity::Error;
      errors |= error;
      if (error || !o.quiet)
        report +=
            Line(in.Path(), f.wave, (error ? "error: " : "left as it is: ") + f.message, f.code);
    }
    host::WriteOut(1, report);
    if (errors) {
      fail("cannot be mended for sure; nothing written");
      continue;
    }
    m.mends.empty() ? ++sound : ++mendedPatches;
    changes += m.mends.size();
    if (o.dryRun) continue;
    if (o.inPlace) {
      if (m.mends.empty()) continue;  // a sound patch is left untouched, its dates too
      // The file itself, should the name be a link: a rename would put the mended copy in
      // place of the link and leave the patch as it was.
      const std::string real = host::RealPath(source);
      const size_t slash = real.rfind('/');
      const std::string why = inst::WriteOutputs(
          real.substr(0, slash), {{real.substr(slash + 1), BodyOf(m, file, source)}}, true);
      if (!why.empty()) fail(Clean(why));
      continue;
    }
    // A directory of its own: a second input of the same name, or the patch itself, is refused.
    if (!outDir.empty() && host::RealPath(source) == outDir + "/" + in.name) {
      fail("the output would replace the patch itself (--in-place does that)");
      continue;
    }
    if (!outNames.insert(in.name).second) {
      fail(Clean(o.outDir + "/" + in.name) + ": an earlier patch of this name is written there");
      continue;
    }
    const std::string why =
        inst::WriteOutputs(o.outDir, {{in.name, BodyOf(m, file, source)}}, o.force);
    if (!why.empty()) fail(Clean(why));
  }
  if (!o.quiet)
    Complain(Plural(inputs.files.size(), "patch", "patches") + ": " +
             Plural(mendedPatches, "mended", "mended") + " (" +
             Plural(changes, "change", "changes") + "), " + std::to_string(sound) + " sound, " +
             std::to_string(failures) + " failed" + (o.dryRun ? "; nothing written" : ""));
  return failed ? 1 : 0;
}

}  // namespace cli
