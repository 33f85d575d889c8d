/*
 * Supplies fuzz targets with fields cut from the input bytes, host folders below one temporary
 * directory, and machines started over such a folder. A target empties its folder with CleanDir,
 * fills it, and passes the result of Machine to Fresh. Fresh and ScreensAtKeys share one list of
 * screens that lives as long as the process. A property that fails leaves as an exception from
 * Require.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "console/crt.h"
#include "harness/machine.h"

namespace fuzz {

namespace fs = std::filesystem;

void Require(bool ok, const std::string& what) {
  if (!ok) throw Violation(what);
}

uint8_t Input::U8() {
  return pos_ < size_ ? data_[pos_++] : 0;
}
uint16_t Input::U16() {
  // The low byte is read in a statement of its own because the operands of | have no fixed order:
  // 34h 12h gives 1234h, and a lone 34h gives 0034h.
  uint16_t lo = U8();
  return static_cast<uint16_t>(lo | U8() << 8);
}
uint32_t Input::U32() {
  uint32_t lo = U16();
  return lo | static_cast<uint32_t>(U16()) << 16;
}
std::vector<uint8_t> Input::Bytes(size_t n) {
  // Clamped first, so a length taken from the input can neither run past the end nor force a huge
  // allocation.
  n = std::min(n, Left());
  std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
  pos_ += n;
  return out;
}
std::vector<uint8_t> Input::Rest() {
  return Bytes(Left());
}

namespace {
struct ProcessTree {
  fs::path root;
  ProcessTree() {
    std::string pattern = (fs::temp_directory_path() / "torvek-fuzz-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~ProcessTree() {
    // The error code keeps remove_all from throwing out of a destructor, which would terminate the
    // process.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
}  // namespace

const fs::path& ProcessDir() {
  static ProcessTree tree;
  return tree.root;
}

fs::path CleanDir(const std::string& name) {
  fs::path p = ProcessDir() / name;
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p;
}

void WriteHostFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::vector<uint8_t> ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

dos::MachineConfig Machine(const fs::path& root, const std::string& exe) {
  return harness::MachineOver(root, exe);
}

namespace {
std::vector<std::string>& KeyScreens() {
  static std::vector<std::string> screens;
  return screens;
}
}  // namespace

const std::vector<std::string>& ScreensAtKeys() {
  return KeyScreens();
}

void Fresh(const dos::MachineConfig& config, const std::vector<int>& keys) {
  // Emptied before the start, so screens of an earlier run never mix with this one's.
  KeyScreens().clear();
  harness::Fresh(config, keys,
                 [](const crt::ScreenState&) { KeyScreens().push_back(ScreenText()); });
}

std::vector<int> ManyKeys() {
  return std::vector<int>(64, 27);
}

std::string ScreenText() {
  std::string out;
  for (const auto& row : crt::Screen().cells) {
    for (const crt::Cell& c : row) out.push_back(static_cast<char>(c.ch));
    out.push_back('\n');
  }
  return out;
}

uint32_t Le32(const uint8_t* p) {
  // Widened before the shift: a top byte of 80h or more would overflow a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets{
      {"patch_chain", PatchChain},     {"writers", Writers},
      {"settings_tail", SettingsTail}, {"ultrasnd_parser", UltrasndParser},
      {"key_decoder", KeyDecoder},     {"terminal_writer", TerminalWriter},
      {"dos_names", DosNames},         {"patch_check", PatchCheck},
      {"instrument", Instrument},      {"bank_config", BankConfig},
      {"sf2_limits", Sf2Limits},       {"soundfont", SoundFont},
      {"sfz", Sfz},
  };
  return targets;
}

}  // namespace fuzz
