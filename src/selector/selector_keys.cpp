#include "selector/selector_keys.h"

#include "common/current_patch.h"
#include "common/text.h"
#include "console/crt.h"
#include "console/keys.h"
#include "detail/detail.h"
#include "dos/dos.h"
#include "export/export.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "selector/selector_screen.h"

namespace {

// The bar's row in the list window: the console cursor always stands on it.
int Row() {
  return crt::WhereY();
}

// Paints the page that begins with `top` (DrawPage: up to ListRows() entries), then puts the bar on
// `bar`, shown on window row `barRow`.
void PaintPage(int top, int bar, int barRow) {
  Selector.CurrentIndex = static_cast<int16_t>(top);
  DrawPage();
  crt::GotoXY(1, barRow);
  Selector.CurrentIndex = static_cast<int16_t>(bar);
  DrawCursorRow();
}

}  // namespace

void SelectorLoop() {
  for (;;) {
    const int key = crt::ReadKey();
    ClearWrittenNotice();
    if (key == crt::kKeyExtended) {
      switch (crt::ReadKey()) {
        case crt::kScanUp:
          ScrollUp();
          break;
        case crt::kScanDown:
          ScrollDown();
          break;
        case crt::kScanPgUp:
          PageUp();
          break;
        case crt::kScanPgDn:
          PageDown();
          break;
        case crt::kScanHome:
          GoHome();
          break;
        case crt::kScanEnd:
          GoEnd();
          break;
        default:
          break;
      }
      continue;
    }
    switch (UpCase(key)) {
      case 'T':
        BatchRip();
        break;
      case crt::kKeyEnter:
        EnterEntry();
        break;
      case crt::kKeySpace:
        ToggleTag();
        break;
      case crt::kKeyEsc:
      case 'Q':  // as other terminal programs quit
        return;
      default:
        break;
    }
  }
}

void ScrollDown() {
  const int kListRows = ListRows();
  if (Selector.CurrentIndex == Selector.LastIndex) return;
  const int row = Row();
  Selector.AdvanceRow = 0;
  DrawRow();
  ++Selector.CurrentIndex;
  if (row == kListRows) {
    crt::WriteLn();  // the window scrolls up one row
  } else {
    crt::GotoXY(1, row + 1);
  }
  DrawCursorRow();
}

void ScrollUp() {
  if (Selector.CurrentIndex == 0) return;
  const int row = Row();
  Selector.AdvanceRow = 0;
  DrawRow();
  --Selector.CurrentIndex;
  if (row == 1) {
    crt::InsLine();
  } else {
    crt::GotoXY(1, row - 1);
  }
  DrawCursorRow();
}

void GoHome() {
  if (Selector.CurrentIndex == 0) return;
  PaintPage(0, 0, 1);
}

void GoEnd() {
  const int kListRows = ListRows();
  const int last = Selector.LastIndex;
  if (Selector.CurrentIndex == last) return;
  if (last < kListRows) {
    // The whole list fits; the bar goes to the last entry's row, so the page must begin with
    // entry 0 (it begins later after a redraw on an entry other than the first).
    if (Selector.CurrentIndex - (Row() - 1) == 0) {
      Selector.AdvanceRow = 0;
      DrawRow();
      Selector.CurrentIndex = static_cast<int16_t>(last);
      crt::GotoXY(1, last + 1);
      DrawCursorRow();
    } else {
      PaintPage(0, last, last + 1);
    }
    return;
  }
  PaintPage(last - (kListRows - 1), last, kListRows);
}

void PageDown() {
  const int kListRows = ListRows();
  if (Selector.CurrentIndex + 2 * kListRows - 1 >= Selector.LastIndex) {
    GoEnd();
    return;
  }
  const int top = Selector.CurrentIndex + kListRows - Row();
  PaintPage(top, top, 1);
}

void PageUp() {
  const int kListRows = ListRows();
  if (Selector.CurrentIndex <= 2 * kListRows - 1) {
    GoHome();
    return;
  }
  const int oldTop = Selector.CurrentIndex - (Row() - 1);
  const int newTop = oldTop - (kListRows - 1);
  PaintPage(newTop, newTop, 1);
}

void ToggleTag() {
  const int kListRows = ListRows();
  FileEntry& e = Selector.FileList[Selector.CurrentIndex];
  if (e.Label == "<DRIVE>" || e.Label == "<DIRECTORY>" || e.Kind == kNoticeEntry) return;
  if (e.TagMark == kTagged) {
    e.TagMark = 0x20;
    --Selector.TaggedCount;
  } else {
    e.TagMark = kTagged;
    ++Selector.TaggedCount;
  }
  if (Row() != kListRows) {
    Selector.AdvanceRow = 1;
    DrawRow();
    ++Selector.CurrentIndex;
  } else {
    Selector.AdvanceRow = 0;
    DrawRow();
    ++Selector.CurrentIndex;
    crt::WriteLn();  // the window scrolls up one row
    crt::GotoXY(1, kListRows);
  }
  DrawCursorRow();
}

void EnterEntry() {
  const FileEntry& e = Selector.FileList[Selector.CurrentIndex];
  if (e.Kind == kNoticeEntry) return;
  if (e.Kind == kDirectoryEntry || e.Kind == kDriveEntry) {
    dos::ChDir(e.Name);  // a failed change lists the current directory again
    ScanDirectory();
    Selector.CurrentIndex = 0;
    RedrawSelector();
    return;
  }
  SelectPatch(e.Name);
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  OpenPatch();
  // A rejected file has shown its message; its header must not be shown beside the waveform
  // of the patch opened before it.
  if (!Patch.LastOpenRejected) ShowPatchDetails();
  RedrawSelector();
}
