// The sources a patch is authored from (SoundFont 2 and 3, SFZ, WAV), read into presets of the
// sampler model the instrument exports write. The readers take bytes and give the model; what
// else they need (an SFZ's includes and samples) comes through a Loader, so they can be driven
// from memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "instrument/instrument.h"

namespace authoring {

// A field of the source that the model cannot hold, named for the report.
struct Loss {
  int region = -1;    // index into the preset's instrument.regions; -1: the preset as a whole
  std::string zone;   // where a person finds it: `instrument "Piano" zone 3`, `region 2 (line 14)`
  std::string field;  // the generator or opcode: "initialFilterFc", "cutoff"
  std::string value;  // its value as the source gives it: "2000 Hz", "-1200"
};

struct Preset {
  int bank = 0, program = 0;
  std::string name;  // printable ASCII
  inst::Instrument instrument;
  std::vector<Loss> lost;
  // Each names the file, the preset and the zone. A preset with an error is not to be written;
  // its good zones are still in the instrument, for the report.
  std::vector<std::string> errors;
};

// A file read a range at a time: a SoundFont's samples are read as each preset needs them, so
// that a large font is never held whole.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual uint64_t Size() const = 0;
  // The `n` bytes at `at` into `out`: "" or the reason, without the path.
  virtual std::string ReadAt(uint64_t at, size_t n, uint8_t* out) const = 0;
};

// Where a reader finds the files a source refers to.
class Loader {
 public:
  virtual ~Loader() = default;
  // The bytes of `path` (as the source names it, resolved by the reader against the source's
  // folder). Returns "" or the reason, without the path.
  virtual std::string Load(const std::string& path, std::vector<uint8_t>& bytes) = 0;
  // `path` opened to be read by ranges; nullptr where it cannot be (a pipe): Load it then.
  virtual std::unique_ptr<RandomAccess> Open(const std::string&) { return nullptr; }
};
// The host's files.
class HostLoader : public Loader {
 public:
  std::string Load(const std::string& path, std::vector<uint8_t>& bytes) override;
  std::unique_ptr<RandomAccess> Open(const std::string& path) override;
};

enum class Format { Sf2, Sf3, Sfz, Wav };
const char* FormatName(Format f);  // "SoundFont 2", "SoundFont 3", "SFZ", "WAV"

struct ReadOptions {
  int root = 60;  // the key of a WAV without a smpl chunk
};

// A read source. Its presets are listed at once and built one at a time, so a large SoundFont
// is never held as every preset's samples together; Build may be called from several threads.
class Source {
 public:
  virtual ~Source() = default;
  std::string path;
  Format format = Format::Wav;
  struct Entry {
    int bank = 0, program = 0;
    std::string name;
  };
  std::vector<Entry> presets;       // in the source's order
  std::vector<std::string> errors;  // about the file as a whole, each naming it
  std::vector<std::string> notes;   // what the reader mended, each naming the file
  virtual Preset Build(size_t index) const = 0;
  // The same preset without its sample data (every sample's pcm empty), for what its regions
  // alone decide: a kit's spans of keys and their names.
  virtual Preset BuildLayout(size_t index) const { return Build(index); }
};

// Each reader gives a source; a file it cannot read at all gives a source without presets and
// with the reason in errors.
std::unique_ptr<Source> ReadSoundFont(const std::string& path, std::vector<uint8_t> bytes);
// A SoundFont read by ranges: its structure at once, each preset's samples as it is built.
std::unique_ptr<Source> ReadSoundFont(const std::string& path, std::unique_ptr<RandomAccess> file);
std::unique_ptr<Source> ReadSfz(const std::string& path, const std::string& text, Loader& loader);
std::unique_ptr<Source> ReadWav(const std::string& path, std::span<const uint8_t> bytes,
                                const ReadOptions& options = {});

// A key: 0-127, or a note name as SFZ writes them (C4 and c4 are 60, with # or b; C-1 is 0).
bool ParseKey(const std::string& text, int& key);

// The format of a file by its first bytes (RIFF sfbk, RIFF WAVE) or else its extension (.sfz);
// false when it is none of them.
bool DetectFormat(const std::string& path, std::span<const uint8_t> head, Format& format);
// Reads a host file of any of the formats through `loader`.
std::unique_ptr<Source> ReadSource(const std::string& path, Loader& loader,
                                   const ReadOptions& options = {});

}  // namespace authoring
