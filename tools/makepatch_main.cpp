// makepatch DIR: writes the demo patches into DIR (which must exist).
// makepatch --wave BYTES FILE: writes one patch of a single 16-bit sine waveform of BYTES data
// bytes (an even number), for tests that need a waveform of a given size.
// makepatch --sparse BYTES FILE: the same with a looped waveform whose data is a hole in a
// sparse file (silence), for tests that need a patch of gigabytes without the disk it takes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "patchgen.h"

namespace {

int WriteOneWave(const char* bytesArg, const std::string& path, bool sparse) {
  char* end = nullptr;
  const unsigned long bytes = std::strtoul(bytesArg, &end, 10);
  if (*bytesArg == '\0' || *end != '\0' || bytes % 2 != 0 || bytes > 0x7FFFFFFEul) {
    std::fprintf(stderr, "makepatch: BYTES must be an even number, not %s\n", bytesArg);
    return 2;
  }
  patchgen::PatchSpec spec;
  spec.description = "one large waveform";
  spec.instrumentName = "large";
  patchgen::WaveSpec wave;
  wave.name = "large";
  wave.modes = 0x01;
  const auto samples = static_cast<uint32_t>(bytes / 2);
  if (sparse) {
    wave.modes |= 0x04;
    wave.loopStart = 2;
    wave.loopEnd = static_cast<uint32_t>(bytes) - 2;
    wave.sizeField = static_cast<uint32_t>(bytes);
  } else {
    wave.data = patchgen::Sine(samples, samples / 100.0, wave.modes);
  }
  spec.waves.push_back(wave);
  std::error_code ec;
  if (!patchgen::WriteFile(path, patchgen::Build(spec)) ||
      (sparse &&
       (std::filesystem::resize_file(path, patchfile::kFirstWaveDataAt + bytes, ec), ec))) {
    std::fprintf(stderr, "makepatch: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--wave") return WriteOneWave(argv[2], argv[3], false);
  if (argc == 4 && std::string(argv[1]) == "--sparse") return WriteOneWave(argv[2], argv[3], true);
  if (argc != 2) {
    std::fprintf(stderr, "usage: makepatch DIR | makepatch --wave|--sparse BYTES FILE\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  for (const auto& [name, spec] : patchgen::DemoPatches()) {
    const std::string path = dir + "/" + name;
    if (!patchgen::WriteFile(path, patchgen::Build(spec))) {
      std::fprintf(stderr, "makepatch: cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
