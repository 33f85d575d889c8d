#include "authoring/source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "authoring/single.h"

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
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.insert(bytes.end(), block, block + in.gcount());
  if (in.bad()) {
    bytes.clear();
    return "read error";
  }
  return "";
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
  std::vector<uint8_t> bytes;
  const std::string why = loader.Load(path, bytes);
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
