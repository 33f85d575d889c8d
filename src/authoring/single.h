// A source of one preset, built as it is read (SFZ, WAV), and one that could not be read.
#pragma once

#include "authoring/source.h"

namespace authoring {

class SingleSource : public Source {
 public:
  SingleSource(const std::string& file, Format f, Preset p);
  Preset Build(size_t index) const override;

 private:
  Preset preset_;
};

std::unique_ptr<Source> FailedSource(const std::string& file, Format f, const std::string& why);

// Sets each sample's root key to that of the first region that plays it.
void RootSamples(inst::Instrument& in);

// The file's name without its folders and extension, printable: a preset's default name.
std::string Stem(const std::string& path);

}  // namespace authoring
