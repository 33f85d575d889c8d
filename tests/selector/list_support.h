// Shared set-up of the browse tests: a fresh program over a temporary tree, lists built in
// memory, and checks of the selector's list window.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/headless.h"
#include "harness/harness.h"
#include "patch/patch.h"
#include "patchgen.h"
#include "selector/filelist.h"

namespace browse {

// A machine with a floppy drive A: without medium and C: on the tree's root, started in the
// root; the console headless with `keys`.
struct Machine {
  harness::TempTree tree;
  dos::MachineConfig config;

  Machine() : config(harness::MachineOver(tree.root())) {}
  void Start(const std::vector<int>& keys = {}) { harness::Fresh(config, keys); }
  void Patch(const std::string& rel, const patchgen::PatchSpec& spec) {
    tree.File(rel, patchgen::Build(spec));
  }
};

inline crt::HeadlessBackend& Keyboard() {
  return *static_cast<crt::HeadlessBackend*>(crt::CurrentBackend());
}

inline patchgen::WaveSpec Wave(uint32_t bytes, uint8_t modes = 0,
                               const std::string& name = "noname", uint16_t rate = 22050) {
  patchgen::WaveSpec w;
  w.name = name;
  w.data = patchgen::Noise(bytes, bytes + modes);
  w.modes = modes;
  w.sampleRate = rate;
  w.loopStart = bytes / 4;
  w.loopEnd = bytes / 2;
  return w;
}

inline patchgen::PatchSpec OneWave(uint32_t bytes = 1000, uint8_t modes = 0) {
  patchgen::PatchSpec p;
  p.description = "Test patch";
  p.waves = {Wave(bytes, modes)};
  return p;
}

// A list of `n` entries in memory: patches P000.PAT.. and, last, the drive entry C:.
inline void MakeList(int n) {
  Selector.FileList.assign(static_cast<size_t>(std::max(n, kFileListSize)), {});
  for (int i = 0; i + 1 < n; ++i) {
    FileEntry& e = Selector.FileList[static_cast<size_t>(i)];
    char name[16];
    std::snprintf(name, sizeof name, "P%03d.PAT", i);
    e.Name = name;
    e.Size = 1000 + i;
    e.Colour = 3;
    e.DosTime = static_cast<uint32_t>(((14 << 9 | 7 << 5 | 2) << 16) | (1 << 11 | 10 << 5));
  }
  FileEntry& d = Selector.FileList[static_cast<size_t>(n - 1)];
  d.Name = "C:";
  d.Label = "<DRIVE>";
  d.Kind = kDriveEntry;
  d.Colour = 2;
  Selector.LastIndex = static_cast<int16_t>(n - 1);
  Selector.CurrentIndex = 0;
  Selector.TaggedCount = 0;
}

inline std::string Padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The list window shows entries top.. on its rows (blank rows after LastIndex), the bar on
// `barRow` over entry top + barRow - 1, and the cursor at column 1 of the bar's row.
inline void ExpectPage(int top, int barRow) {
  const crt::ScreenState& s = crt::Screen();
  for (int r = 1; r <= 20; ++r) {
    const int screenRow = r + 3;
    const int idx = top + r - 1;
    const std::string shown = harness::TextAt(s, 3, screenRow, 12);
    if (idx <= Selector.LastIndex) {
      EXPECT_EQ(shown, Padded(Selector.FileList[static_cast<size_t>(idx)].Name, 12))
          << "window row " << r << "\n"
          << harness::Dump(s);
    } else {
      EXPECT_EQ(harness::RowText(s, screenRow), std::string(80, ' '))
          << "window row " << r << " is past the list\n"
          << harness::Dump(s);
    }
    const int bg = r == barRow ? 4 : 0;
    for (int col : {1, 2, 40, 80}) {
      EXPECT_EQ(harness::BgAt(s, col, screenRow), bg) << "row " << r << " col " << col;
    }
  }
  EXPECT_EQ(Selector.CurrentIndex, top + barRow - 1);
  EXPECT_EQ(s.winY1, 4);
  EXPECT_EQ(s.winY2, 23);
  EXPECT_EQ(crt::WhereY(), barRow);
  EXPECT_EQ(crt::WhereX(), 1);
}

}  // namespace browse
