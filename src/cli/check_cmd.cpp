// `torvek check`: the findings of the one validation, per patch.
#include <cstring>
#include <optional>

#include "cli/commands.h"
#include "cli/pretty_json.h"
#include "host/host.h"

namespace cli {

namespace {

// `{"errors": N, "patches": [...], "warnings": M}`, its keys sorted as the document has always
// had them: the counts come first but are known only at the end, so the patches are kept
// aside, past the first kKeepAt bytes in a temporary file, and the whole goes out at the end.
// Memory stays the same however many patches there are.
class JsonCheckWriter {
 public:
  void Add(const std::string& path, const std::vector<patchfile::Finding>& findings) {
    patches_ += first_ ? "\n    " : ",\n    ";
    first_ = false;
    PrettyJson j(patches_, 2);
    j.BeginObject();
    j.Key("findings").BeginArray();
    for (const patchfile::Finding& f : findings) {
      j.BeginObject();
      j.Key("code").String(f.code);
      j.Key("message").String(f.message);
      j.Key("severity").String(f.severity == patchfile::Severity::Error ? "error" : "warning");
      j.Key("wave").Int(f.wave);
      j.EndObject();
    }
    j.EndArray();
    j.Key("path").String(path);
    j.EndObject();
    if (patches_.size() >= kKeepAt) Spill();
  }
  bool failed() const { return failed_; }
  // Writes the document: false when it could not be kept or written whole (said once).
  bool Finish(size_t errors, size_t warnings) {
    if (failed_) return false;
    std::string head = "{\n  \"errors\": ";
    head += std::to_string(errors) + ",\n  \"patches\": [";
    std::string tail = first_ ? "]" : "\n  ]";
    tail += ",\n  \"warnings\": " + std::to_string(warnings) + "\n}\n";
    int err = Out(head);
    if (err == 0) err = kept_.CopyTo(1);
    if (err == 0) err = Out(patches_);
    if (err == 0) err = Out(tail);
    if (err != 0) Complain("standard output: " + host::ErrorText(err));
    return err == 0;
  }

 private:
  static constexpr size_t kKeepAt = 64 * 1024;
  int Out(const std::string& s) {
    bytes_.resize(s.size());
    std::memcpy(bytes_.data(), s.data(), s.size());
    return host::WriteAll(1, bytes_);
  }
  void Spill() {
    if (const int err = kept_.Append(patches_.data(), patches_.size())) {
      Complain("cannot keep the JSON document in a temporary file in " + Clean(kept_.Dir()) + ": " +
               host::ErrorText(err));
      failed_ = true;
    }
    patches_.clear();
  }
  std::string patches_;
  std::vector<uint8_t> bytes_;
  host::ScratchFile kept_;
  bool first_ = true;
  bool failed_ = false;
};

}  // namespace

int RunCheck(const CheckOptions& o) {
  const Inputs inputs = Gather(o.paths, o.recursive);
  bool failed = false;
  for (const std::string& f : inputs.failures) {
    Complain(Clean(f));
    failed = true;
  }
  std::optional<JsonCheckWriter> doc;
  if (o.json) doc.emplace();
  // What could not be looked at is an error of the run too.
  size_t errors = inputs.failures.size(), warnings = 0;
  Machine m;
  for (const Input& in : inputs.files) {
    m.Mount(in.Dir());
    const ReadPatch p = Read(in, m);
    std::vector<patchfile::Finding> findings;
    if (!p.error.empty())
      findings.push_back({patchfile::Severity::Error, "unreadable", 0, p.error});
    else
      findings = patchfile::Validate(p.layout);
    for (const patchfile::Finding& f : findings) {
      const bool error = f.severity == patchfile::Severity::Error;
      (error ? errors : warnings)++;
      if (error) failed = true;
      if (o.json) continue;
      std::string line = Clean(in.Path()) + ": " + (error ? "error" : "warning") + ": ";
      if (f.wave) line += "waveform " + std::to_string(f.wave) + ": ";
      host::WriteOut(1, line + f.message + " [" + f.code + "]\n");
    }
    if (doc) {
      doc->Add(in.Path(), findings);
      // No document can come of the rest.
      if (doc->failed()) return 1;
    }
  }
  if (doc) return doc->Finish(errors, warnings) && !failed ? 0 : 1;
  Complain(std::to_string(inputs.files.size()) +
           (inputs.files.size() == 1 ? " patch checked: " : " patches checked: ") +
           std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings"));
  return failed ? 1 : 0;
}

}  // namespace cli
