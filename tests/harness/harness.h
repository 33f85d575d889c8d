// Runs the whole program in-process: a fresh state, a headless screen, scripted keys and a
// temporary directory tree with its own drive map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "console/crt.h"
#include "console/keys.h"
#include "dos/dos.h"
#include "harness/machine.h"

namespace harness {

namespace fs = std::filesystem;

// Key codes as ReadKey returns them; extended keys are two codes.
namespace key {
constexpr int Enter = crt::kKeyEnter, Esc = crt::kKeyEsc, Space = crt::kKeySpace,
              Backspace = crt::kKeyBackspace;
inline std::vector<int> Extended(int scan) {
  return {crt::kKeyExtended, scan};
}
inline const std::vector<int> Up = Extended(crt::kScanUp), Down = Extended(crt::kScanDown),
                              Left = Extended(crt::kScanLeft), Right = Extended(crt::kScanRight),
                              PgUp = Extended(crt::kScanPgUp), PgDn = Extended(crt::kScanPgDn),
                              Home = Extended(crt::kScanHome), End = Extended(crt::kScanEnd),
                              Ins = Extended(crt::kScanIns), Del = Extended(crt::kScanDel),
                              F1 = Extended(crt::kScanF1), F10 = Extended(crt::kScanF10);
}  // namespace key

// Builds a key script from codes, code lists and texts: Keys({key::Down, "t", key::Esc}).
class Keys {
 public:
  struct Item {
    Item(int code) : codes{code} {}
    Item(const std::vector<int>& c) : codes(c) {}
    Item(const char* text) {
      for (const char* p = text; *p; ++p) codes.push_back(static_cast<uint8_t>(*p));
    }
    std::vector<int> codes;
  };
  Keys(std::initializer_list<Item> items);
  Keys& Repeat(const Item& item, int times);
  Keys& Then(std::initializer_list<Item> items);
  const std::vector<int>& codes() const { return codes_; }

 private:
  std::vector<int> codes_;
};

// A temporary directory, removed with its contents at the end of the test.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const fs::path& root() const { return root_; }
  fs::path Dir(const std::string& rel);  // creates it
  fs::path File(const std::string& rel, const std::vector<uint8_t>& bytes);

 private:
  fs::path root_;
};

// Every entry below `dir`, hidden ones included, relative to it and sorted; none when it is
// missing.
std::vector<std::string> EntriesBelow(const fs::path& dir);

// The 391-byte settings record with three directories, as the executable's last bytes carry it.
std::vector<uint8_t> SettingsRecord(const std::string& raw, const std::string& st3,
                                    const std::string& wav);

struct RunResult {
  int exitCode = -1;
  bool scriptEnded = false;             // the program asked for more keys than the script had
  crt::ScreenState screen;              // the logical screen at the end
  std::vector<crt::ScreenState> atKey;  // the screen as shown before each key was read
  std::string StartDirAfter;            // the DOS current directory after the end
};

// Runs the program on the machine Fresh booted, to its end: its exit code, or -1 (with
// `scriptEnded` set, and the exit hooks run) when it asked for more keys than the script had.
// The console stays up for a look at the screen; crt::Done ends it.
int RunToEnd(bool* scriptEnded = nullptr);

// One program run on a fresh machine (see Fresh). Defaults: the drive map of MachineOver over
// the tree's root, the program started in C:\ (the tree's root); its executable C:\BIN\TORVEK.EXE
// carries a settings record with empty directories, so the save manager does not appear; ULTRASND
// names the software card, which is fresh for every run and renders into its capture sink.
struct Program {
  TempTree tree;
  dos::MachineConfig config;
  fs::path exe;

  Program();
  void StartIn(const std::string& rel);  // start directory, relative to the tree root
  void SetEnv(const std::string& name, const std::string& value) { config.env[name] = value; }
  std::optional<dos::FaultPlan> faults;  // planned after the DOS layer boots, for the next runs
  RunResult Run(const std::vector<std::string>& args, const Keys& keys);
  RunResult Run(const Keys& keys) { return Run({}, keys); }
};

// Screen inspection (row and col 1-based screen positions).
std::string RowText(const crt::ScreenState& s, int row);  // s.cols code page 437 bytes
std::string TextAt(const crt::ScreenState& s, int col, int row, int len);
uint8_t AttrAt(const crt::ScreenState& s, int col, int row);
int FgAt(const crt::ScreenState& s, int col, int row);
int BgAt(const crt::ScreenState& s, int col, int row);
// Same characters and backgrounds everywhere, same colours where a glyph is shown: a screen
// drawn again looks as it did, whatever colour its blanks were cleared with.
bool SameLook(const crt::ScreenState& a, const crt::ScreenState& b);
// The whole screen as text, rows trimmed, for failure messages.
std::string Dump(const crt::ScreenState& s);

}  // namespace harness
