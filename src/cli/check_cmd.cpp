// `torvek check`: the findings of the one validation, per patch.
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "host/host.h"

namespace cli {

int RunCheck(const CheckOptions& o) {
  using nlohmann::json;
  const Inputs inputs = Gather(o.paths, o.recursive);
  bool failed = false;
  for (const std::string& f : inputs.failures) {
    Complain(Clean(f));
    failed = true;
  }
  json doc = {{"patches", json::array()}};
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
    json list = json::array();
    for (const patchfile::Finding& f : findings) {
      const bool error = f.severity == patchfile::Severity::Error;
      (error ? errors : warnings)++;
      if (error) failed = true;
      if (o.json) {
        list.push_back({{"severity", error ? "error" : "warning"},
                        {"code", f.code},
                        {"wave", f.wave},
                        {"message", f.message}});
        continue;
      }
      std::string line = Clean(in.Path()) + ": " + (error ? "error" : "warning") + ": ";
      if (f.wave) line += "waveform " + std::to_string(f.wave) + ": ";
      host::WriteOut(1, line + f.message + " [" + f.code + "]\n");
    }
    if (o.json) doc["patches"].push_back({{"path", in.Path()}, {"findings", list}});
  }
  if (o.json) {
    doc["errors"] = errors;
    doc["warnings"] = warnings;
    host::WriteOut(1, doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n");
  } else {
    Complain(std::to_string(inputs.files.size()) +
             (inputs.files.size() == 1 ? " patch checked: " : " patches checked: ") +
             std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
             std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings"));
  }
  return failed ? 1 : 0;
}

}  // namespace cli
