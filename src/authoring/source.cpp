/*
 * Turns a path into a source by finding the format and handing the data to the matching reader. A
 * SoundFont is tried first through a range reader, which then passes to its source; anything else
 * is loaded whole and detected again from its bytes. Failures to load or recognise a file come
 * back as a source with errors, not as an exception.
 */
#include "authoring/source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "authoring/single.h"
#include "host/host.h"

namespace authoring {

std::string HostLoader::Load(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec) return ec.message();
  if (std::filesystem::is_directory(st)) return "is a directory";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::strerror(errno);
  // Read to the end rather than by a size asked first: a device or a pipe has none.
  char block[65536];
  // The last block is usually short, which fails the read but still leaves a count to append. For
  // 70000 bytes the passes take 65536, then 4464, and the third gets 0 and ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.insert(bytes.end(), block, block + in.gcount());
  // Reaching the end sets only the eof and fail bits, so bad() singles out a real read error; the
  // partial bytes are dropped.
  if (in.bad()) {
    bytes.clear();
    return "read error";
  }
  return "";
}

namespace {

class HostFile : public RandomAccess {
 public:
  int Open(const std::string& path) { return f_.Open(path); }
  uint64_t Size() const override { return f_.Size(); }
  std::string ReadAt(uint64_t at, size_t n, uint8_t* out) const override {
    const int err = f_.ReadAt(at, n, out);
    return err == EIO ? "the file ends before its sample data does (it was cut while being read)"
           : err      ? host::ErrorText(err)
                      : "";
  }

 private:
  host::ReadOnlyFile f_;
};

}  // namespace

std::unique_ptr<RandomAccess> HostLoader::Open(const std::string& path) {
  auto f = std::make_unique<HostFile>();
  // The error number is dropped here: ReadSource falls back to Load, which gives its own reason.
  if (f->Open(path) != 0) return nullptr;
  return f;
}

const char* FormatName(Format f) {
  switch (f) {
    case Format::Sf2:
      return "SoundFont 2";
    case Format::Sf3:
      return "SoundFont 3";
    case Format::Sfz:
      return "SFZ";
    case Format::Wav:
      return "WAV";
  }
  return "?";
}

bool DetectFormat(const std::string& path, std::span<const uint8_t> head, Format& format) {
  auto is = [&head](size_t at, const char* id) {
    // The size test comes first, so a head too short to hold the id is simply no match.
    return head.size() >= at + 4 && std::memcmp(head.data() + at, id, 4) == 0;
  };
  if (is(0, "RIFF") && is(8, "sfbk")) {
    format = Format::Sf2;
    return true;
  }
  if ((is(0, "RIFF") || is(0, "RF64")) && is(8, "WAVE")) {
    format = Format::Wav;
    return true;
  }
  // SFZ is plain text without a signature, so the extension decides, in either case: "Kit.SFZ"
  // matches.
  const size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext == "sfz") {
    format = Format::Sfz;
    return true;
  }
  return false;
}

std::unique_ptr<Source> ReadSource(const std::string& path, Loader& loader,
                                   const ReadOptions& options) {
  // A SoundFont is read by ranges where it can be.
  if (std::unique_ptr<RandomAccess> file = loader.Open(path)) {
    // Twelve bytes reach just past the form type at offset 8, the last thing DetectFormat looks
    // at.
    uint8_t head[12];
    Format f{};
    if (file->Size() >= sizeof head && file->ReadAt(0, sizeof head, head).empty() &&
        DetectFormat(path, head, f) && f == Format::Sf2)
      return ReadSoundFont(path, std::move(file));
  }
  std::vector<uint8_t> bytes;
  const std::string why = loader.Load(path, bytes);
  // The format is still unknown here; Wav only fills the field.
  if (!why.empty()) return FailedSource(path, Format::Wav, path + ": " + why);
  Format f{};
  if (!DetectFormat(path, bytes, f))
    return FailedSource(path, Format::Wav, path + ": not a SoundFont, an SFZ file or a WAV file");
  switch (f) {
    case Format::Sf2:
    case Format::Sf3:
      return ReadSoundFont(path, std::move(bytes));
    case Format::Sfz:
      return ReadSfz(path, std::string(bytes.begin(), bytes.end()), loader);
    case Format::Wav:
      break;
  }
  return ReadWav(path, bytes, options);
}

}  // namespace authoring
