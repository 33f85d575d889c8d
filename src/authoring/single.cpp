/*
 * Wraps a finished preset, or the reason a file could not be read, as a source. The first kind
 * lists one entry and returns a copy of its preset on each build; the second lists none and
 * carries the reason in errors.
 */
#include "authoring/single.h"

#include <stdexcept>

#include "authoring/bytes.h"

namespace authoring {

SingleSource::SingleSource(const std::string& file, Format f, Preset p) : preset_(std::move(p)) {
  path = file;
  format = f;
  // Taken from preset_ because p has already been moved from.
  presets.push_back({preset_.bank, preset_.program, preset_.name});
}

Preset SingleSource::Build(size_t index) const {
  if (index != 0) throw std::out_of_range("preset index");
  return preset_;
}

namespace {
class Failed : public Source {
 public:
  Preset Build(size_t) const override { throw std::out_of_range("preset index"); }
};
}  // namespace

std::unique_ptr<Source> FailedSource(const std::string& file, Format f, const std::string& why) {
  auto s = std::make_unique<Failed>();
  s->path = file;
  s->format = f;
  s->errors.push_back(why);
  return s;
}

void RootSamples(inst::Instrument& in) {
  // Marks samples already set, so a later region sharing one cannot replace its key.
  std::vector<bool> rooted(in.samples.size());
  for (const inst::Region& r : in.regions) {
    const auto s = static_cast<size_t>(r.sample);
    if (!rooted[s]) in.samples[s].rootKey = r.rootKey;
    rooted[s] = true;
  }
}

std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes: "kit.v2.sfz" gives "kit.v2", while ".sfz" keeps its leading dot
  // and stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return Printable(name);
}

}  // namespace authoring
