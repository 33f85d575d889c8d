/*
 * Runs the program inside the test process over a throwaway directory tree and keeps the screens
 * for checking. A Program fills the tree and sets up a machine configuration; Run works on a copy
 * of it, feeds in the key codes and gathers screens through a callback, then the last one. Runs on
 * one Program share its tree. The helpers after Run read those screens, with columns and rows
 * counted from 1.
 */
#include "harness/harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "shell/shell.h"

namespace harness {

Keys::Keys(std::initializer_list<Item> items) {
  Then(items);
}

Keys& Keys::Repeat(const Item& item, int times) {
  for (int i = 0; i < times; ++i) codes_.insert(codes_.end(), item.codes.begin(), item.codes.end());
  return *this;
}

Keys& Keys::Then(std::initializer_list<Item> items) {
  for (const Item& item : items) codes_.insert(codes_.end(), item.codes.begin(), item.codes.end());
  return *this;
}

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "torvek-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which then holds the real
  // name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  // Errors land in ec, since an exception leaving a destructor would end the whole test program.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path TempTree::Dir(const std::string& rel) {
  fs::path p = root_ / rel;
  fs::create_directories(p);
  return p;
}

std::vector<std::string> EntriesBelow(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    names.push_back(it->path().lexically_relative(dir).string());
  // Directory order is unspecified; sorting lets two listings be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

fs::path TempTree::File(const std::string& rel, const std::vector<uint8_t>& bytes) {
  fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

// Lays out 391 bytes: the tag (4), three length bytes, then three blocks of 128 padded with
// spaces. A path of 6 characters gives length 6 and 122 spaces.
std::vector<uint8_t> SettingsRecord(const std::string& raw, const std::string& st3,
                                    const std::string& wav) {
  std::vector<uint8_t> rec{'S', 'D', 'I', 'R'};
  for (const std::string* d : {&raw, &st3, &wav}) rec.push_back(static_cast<uint8_t>(d->size()));
  for (const std::string* d : {&raw, &st3, &wav}) {
    std::string block = *d;
    block.resize(128, ' ');
    rec.insert(rec.end(), block.begin(), block.end());
  }
  return rec;
}

Program::Program() {
  config = MachineOver(tree.root(), tree.root() / "BIN" / "TORVEK.EXE");
  std::vector<uint8_t> image{'M', 'Z'};
  // Padding puts the settings record at offset 1024, right behind the stub image.
  image.resize(1024, 0);
  std::vector<uint8_t> rec = SettingsRecord("", "", "");
  image.insert(image.end(), rec.begin(), rec.end());
  exe = tree.File("BIN/TORVEK.EXE", image);
  // The software card at its default jumpers, as `make run` configures it.
  config.env["ULTRASND"] = "220,1,1,11,5";
}

void Program::StartIn(const std::string& rel) {
  config.startHostDir = tree.Dir(rel).string();
}

int RunToEnd(bool* scriptEnded) {
  try {
    return RunTorvek();
  } catch (const crt::ScriptEnded&) {
    // The exception cut RunTorvek short, so the exit hooks are run here; the flag tells this -1
    // from a returned code.
    if (scriptEnded) *scriptEnded = true;
    dos::RunExitHooks();
    return -1;
  }
}

RunResult Program::Run(const std::vector<std::string>& args, const Keys& keys) {
  dos::MachineConfig c = config;
  // Keeps the first entry alone, so each run gets just the arguments passed to it.
  c.args.resize(1);
  c.args.insert(c.args.end(), args.begin(), args.end());
  RunResult result;
  Fresh(c, keys.codes(), [&result](const crt::ScreenState& s) { result.atKey.push_back(s); });
  if (faults) dos::PlanFaults(*faults);
  result.exitCode = RunToEnd(&result.scriptEnded);
  result.screen = crt::Screen();
  result.StartDirAfter = dos::GetCurDir();
  crt::Done();
  return result;
}

std::string RowText(const crt::ScreenState& s, int row) {
  std::string text;
  const auto& cells = s.cells.at(static_cast<size_t>(row - 1));
  for (int c = 0; c < s.cols; ++c)
    text.push_back(static_cast<char>(cells[static_cast<size_t>(c)].ch));
  return text;
}

// A length past the right edge is cut: on 80 columns, column 78 with length 10 gives 3 characters.
std::string TextAt(const crt::ScreenState& s, int col, int row, int len) {
  return RowText(s, row).substr(static_cast<size_t>(col - 1), static_cast<size_t>(len));
}

uint8_t AttrAt(const crt::ScreenState& s, int col, int row) {
  return s.cells.at(static_cast<size_t>(row - 1)).at(static_cast<size_t>(col - 1)).attr;
}

int FgAt(const crt::ScreenState& s, int col, int row) {
  return AttrAt(s, col, row) & 0x0F;
}
int BgAt(const crt::ScreenState& s, int col, int row) {
  // Bit 7 is masked off: attribute 0x9F gives background 1, and FgAt gives 15.
  return (AttrAt(s, col, row) >> 4) & 0x07;
}

bool SameLook(const crt::ScreenState& a, const crt::ScreenState& b) {
  for (size_t r = 0; r < a.cells.size(); ++r) {
    for (size_t c = 0; c < a.cells[r].size(); ++c) {
      const crt::Cell& x = a.cells[r][c];
      const crt::Cell& y = b.cells[r][c];
      if (x.ch != y.ch || (x.attr & 0xF0) != (y.attr & 0xF0)) return false;
      // A blank shows no foreground, so spaces with 0x1F and 0x17 match, while a letter with those
      // two differs. The background nibble counts for both.
      if (x.ch != ' ' && x.ch != 0 && x.attr != y.attr) return false;
    }
  }
  return true;
}

std::string Dump(const crt::ScreenState& s) {
  std::string out;
  for (int r = 1; r <= s.rows; ++r) {
    std::string line = RowText(s, r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    for (char& ch : line) {
      // Done after trimming, so trailing NULs stay visible as dots.
      if (static_cast<uint8_t>(ch) < 0x20) ch = '.';
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace harness
