// torvek plot: every waveform of the patches drawn into one SVG or PNG.
#include "cli/cli.h"
#include "cli/commands.h"
#include "host/host.h"
#include "plot/plot.h"

namespace cli {

int RunPlot(const PlotOptions& o) {
  plot::Format format{};
  if (!plot::FormatOf(o.out, format)) {
    Complain(Clean(o.out) + ": the drawing's name must end in .svg or .png");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (const std::string why = plot::Draw(o.paths, format, bytes); !why.empty()) {
    Complain(why + "; nothing written");
    return 1;
  }
  if (!o.force && host::NameExists(o.out)) {
    Complain(Clean(o.out) + ": exists (--force replaces it)");
    return 1;
  }
  // Written whole into a staged file beside it, then put into place.
  const size_t slash = o.out.rfind('/');
  host::OutputDir dir;
  host::StagedFile staged;
  int err = dir.Open(slash == std::string::npos ? std::string() : o.out.substr(0, slash + 1));
  if (err == 0) err = staged.Create(dir);
  if (err == 0) err = staged.Write(bytes);
  if (err == 0)
    err = staged.Place(slash == std::string::npos ? o.out : o.out.substr(slash + 1), o.force);
  if (err != 0) {
    Complain(Clean(o.out) + ": " + host::ErrorText(err) + "; nothing written");
    return 1;
  }
  return 0;
}

}  // namespace cli
