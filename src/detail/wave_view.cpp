/*
 * Draws the current waveform as a window-filling picture, and lists its header fields both there
 * and in spare rows of the detail screen. The sample data is read once from the patch file and
 * reduced to a high and a low value per screen column; the loop, envelope and keyboard come from
 * the header already in memory. The helpers share the global Patch and the console's cursor and
 * colour, so each one places the cursor and sets its colour before it writes.
 */
#include "detail/wave_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/current_patch.h"
#include "common/text.h"
#include "console/crt.h"
#include "patch/wave_shape.h"
#include "dos/dos.h"
#include "export/export.h"
#include "patch/layout.h"
#include "patch/patch.h"

namespace {

constexpr uint8_t kFull = 0xDB, kUpper = 0xDF, kLower = 0xDC, kLine = 0xC4, kShade = 0xB0;
// An even size, so a 16-bit frame is never split between two blocks.
constexpr size_t kBlock = 16000;

// The current waveform's shape over `columns` columns, read from the patch in blocks; false
// (with the message row shown) when its data lies outside the file.
bool ReadShape(int columns, std::vector<shape::Column>& out) {
  const PatchInfoRec& info = Patch.PatchInfo;
  dos::Handle h = dos::kNoHandle;
  dos::Check(dos::OpenRead(CurrentPatchName(), h));
  uint32_t size = 0;
  int err = dos::FileSize(h, size);
  // The bounds are tested before the seek, so a damaged offset or size ends in a message and
  // leaves `out` untouched.
  if (err == dos::kOk && !patchfile::WaveDataInside(Patch.WaveDataOffset, info.WaveSize, size)) {
    dos::Check(dos::Close(h));
    ReportUnreadableWave(Patch.WaveNumber);
    return false;
  }
  if (err == dos::kOk) err = dos::Seek(h, Patch.WaveDataOffset);
  const uint32_t bytesPerFrame = (info.ModeFlags & patchfile::kWave16Bit) != 0 ? 2 : 1;
  // Sizes in the header are bytes, the builder counts frames: 10,000 bytes of 16-bit data make
  // 5,000 frames.
  shape::ColumnBuilder b(info.WaveSize / bytesPerFrame, columns, info.ModeFlags);
  std::vector<uint8_t> block(kBlock);
  // An error from the size query or the seek skips the loop altogether and is dealt with after the
  // close.
  for (uint32_t done = 0; err == dos::kOk && done < info.WaveSize;) {
    const uint32_t want = std::min<uint32_t>(kBlock, info.WaveSize - done);
    err = dos::Read(h, block.data(), want);  // a short read is an error of its own
    if (err != dos::kOk) break;
    b.Feed(std::span<const uint8_t>(block.data(), want));
    done += want;
  }
  // Closing comes before the check so that the handle is released after a failed read too; the
  // earlier error wins over one from the close.
  const int closeErr = dos::Close(h);
  dos::Check(err != dos::kOk ? err : closeErr);
  out = b.Columns();
  return true;
}

// Half-block cells: `rows` rows of two levels each, filled from `top` to `bottom` (0 = the top
// half of the first row, 2 * rows - 1 the bottom half of the last).
uint8_t Cell(int row, int top, int bottom) {
  const bool upper = top <= 2 * row && 2 * row <= bottom;
  const bool lower = top <= 2 * row + 1 && 2 * row + 1 <= bottom;
  return upper && lower ? kFull : upper ? kUpper : lower ? kLower : 0;
}

int HalfOf(float v, int rows) {
  const int halves = 2 * rows;
  return std::clamp(
      static_cast<int>(std::lround((1.0f - v) / 2.0f * static_cast<float>(halves - 1))), 0,
      halves - 1);
}

void DrawShape(int top, int rows, const std::vector<shape::Column>& cols) {
  const patchfile::WaveHeader& w = Patch.PatchInfo.Wave;
  const uint64_t bytesPerFrame = (w.modes & patchfile::kWave16Bit) != 0 ? 2 : 1;
  const uint64_t frames = w.size / bytesPerFrame;
  const bool looped = (w.modes & patchfile::kWaveLooped) != 0;
  const int n = static_cast<int>(cols.size());
  const int loopFrom = shape::ColumnOf(static_cast<double>(w.loopStart / bytesPerFrame), frames, n);
  // The loop end is exclusive, so the frame before it marks the last column of the loop.
  const int loopTo = shape::ColumnOf(static_cast<double>(w.loopEnd / bytesPerFrame) - 1, frames, n);
  const int zero = HalfOf(0, rows);
  for (int r = 0; r < rows; ++r) {
    crt::GotoXY(1, top + r);
    for (int c = 0; c < n; ++c) {
      const shape::Column& col = cols[static_cast<size_t>(c)];
      // Levels count downwards, so the column's high value gives the top of the bar and its low
      // value the bottom.
      uint8_t ch = col.any ? Cell(r, HalfOf(col.hi, rows), HalfOf(col.lo, rows)) : 0;
      const bool inLoop = looped && c >= loopFrom && c <= loopTo;
      crt::TextColor(inLoop ? 11 : 2);
      if (ch == 0) {
        crt::TextColor(crt::kDarkGrey);
        // Cells outside the bar are blank, but for the row that holds the zero level, where a line
        // runs on through them.
        ch = zero / 2 == r ? kLine : ' ';
      }
      crt::WriteChar(ch);
    }
  }
  // The loop's ends under the shape.
  crt::GotoXY(1, top + rows);
  crt::ClrEol();
  if (looped) {
    crt::TextColor(crt::kLightCyan);
    crt::GotoXY(loopFrom + 1, top + rows);
    crt::WriteChar('^');
    crt::GotoXY(loopTo + 1, top + rows);
    crt::WriteChar('^');
  }
}

void DrawEnvelope(int top, int rows, int width) {
  const patchfile::WaveHeader& w = Patch.PatchInfo.Wave;
  // The hold after the sustain stage is drawn as a sixth of the width.
  std::vector<shape::Point> course = shape::EnvelopeCourse(w, 0);
  // The first course, without a hold, only measures the moving stages. A fifth of that is then
  // added as the hold: 1,000 ms gets 200 ms, which is a sixth of the 1,200 ms drawn. The minimum
  // of 1 keeps an envelope of no length from giving an empty time scale.
  const double moving = std::max(1.0, course.back().ms);
  const bool sustain = (w.modes & patchfile::kWaveSustain) != 0;
  course = shape::EnvelopeCourse(w, sustain ? moving / 5 : 0);
  const double total = std::max(1.0, course.back().ms);
  for (int r = 0; r < rows; ++r) {
    crt::GotoXY(1, top + r);
    crt::TextColor(crt::kYellow);
    for (int c = 0; c < width; ++c) {
      // Sampled at the middle of each column, so the first and last columns stand for time inside
      // the course and not for its very ends.
      const double level = shape::LevelAt(course, total * (c + 0.5) / width);
      // A level of 0 to 1 is stretched to HalfOf's -1 to 1. The fill reaches down to the lowest
      // level, so even silence leaves a half block in the bottom row.
      const int topHalf = HalfOf(static_cast<float>(2 * level - 1), rows);
      uint8_t ch = Cell(r, topHalf, 2 * rows - 1);
      crt::WriteChar(ch == 0 ? ' ' : ch);
    }
  }
}

void DrawKeyboard(int row, int width) {
  const shape::Keys k = shape::KeysOf(Patch.PatchInfo.Wave);
  // At most one column per key; a narrower screen puts several keys in a column.
  const int w = std::min(width, 128);
  const int rootCol = k.root >= 0 && k.root < 128 ? static_cast<int>(k.root) * w / 128 : -1;
  crt::GotoXY(1, row);
  for (int c = 0; c < w; ++c) {
    // The keys a column stands for, without gaps between neighbours: at 80 columns, column 1
    // covers keys 1 to 2 and column 79 ends at key 127. A column counts as served when any of its
    // keys is in the range.
    const int first = c * 128 / w, last = (c + 1) * 128 / w - 1;
    const bool served = last >= k.lo && first <= k.hi;
    if (c == rootCol) {
      crt::TextColor(crt::kLightRed);
      crt::WriteChar(0xB3);  // the root's key, a bar across the strip
      continue;
    }
    crt::TextColor(served ? 10 : 8);
    crt::WriteChar(served ? kFull : kShade);
  }
  // The octaves beneath.
  crt::GotoXY(1, row + 1);
  crt::ClrEol();
  crt::TextColor(crt::kLightGrey);
  for (int key = 0; key < 128; key += 12) {
    crt::GotoXY(key * w / 128 + 1, row + 1);
    // Key 60 is labelled C4, and key 0 therefore C-1.
    crt::Write("C" + std::to_string(key / 12 - 1));
  }
}

// Takes one row per line and leaves the last column free. Both callers allow six rows for it.
void WriteFieldLines(int row) {
  crt::TextColor(crt::kBrown);
  for (const std::string& line : shape::FieldLines(Patch.PatchInfo.Wave)) {
    crt::GotoXY(1, row++);
    crt::ClrEol();
    crt::Write(Cut(line, static_cast<size_t>(crt::ScreenCols() - 1)));
  }
}

}  // namespace

void ShowWaveView() {
  const int width = crt::ScreenCols();
  std::vector<shape::Column> cols;
  // Read before the screen is cleared: on failure the message has already been shown and its key
  // taken.
  if (!ReadShape(width, cols)) return;
  // The window is the detail screen's: rows 3 to the last.
  const int height = crt::ScreenRows() - 2;
  const int extra = height - 23;  // rows beyond the classic screen's
  // Spare rows are split between shape and envelope, the odd one going to the envelope: 5 extra
  // rows make 8 and 6. On a shorter screen the shape gives up at most one row.
  const int shapeRows = 6 + std::max(-1, extra / 2);
  const int envRows = 3 + std::max(0, extra - extra / 2);
  crt::TextBackground(crt::kBlack);
  crt::ClrScr();
  crt::TextColor(crt::kYellow);
  crt::Write("Wave-Form " + std::to_string(Patch.WaveNumber) + " of " +
             std::to_string(Patch.PatchInfo.WaveCount()) + ": ");
  crt::TextColor(crt::kBrown);
  crt::Write(patchfile::ModeWords(Patch.PatchInfo.ModeFlags) + ", " +
             std::to_string(Patch.PatchInfo.SampleRate) + " Hz");
  int row = 2;
  DrawShape(row, shapeRows, cols);
  row += shapeRows + 1;
  WriteFieldLines(row);
  // Must match the number of lines WriteFieldLines writes, or the envelope overlaps them or leaves
  // a gap.
  row += 6;
  crt::GotoXY(1, row++);
  crt::TextColor(crt::kDarkGrey);
  crt::Write("Envelope (the sustain's hold drawn as a fifth of the rest):");
  DrawEnvelope(row, envRows, width);
  row += envRows;
  DrawKeyboard(row, width);
  row += 2;
  crt::GotoXY(1, row);
  crt::TextColor(crt::kYellow);
  crt::Write("Any key goes back to the details");
  crt::ReadKey();
}

void DrawMoreFields(int row) {
  // The hint and six field lines end at row + 6, which must lie in the window: on 25 rows, 17 is
  // the last `row` that fits.
  if (row + 6 > crt::ScreenRows() - 2) return;
  crt::GotoXY(1, row);
  crt::TextColor(crt::kCyan);
  crt::Write("Press '");
  crt::TextColor(crt::kLightRed);
  crt::Write("V");
  crt::TextColor(crt::kCyan);
  crt::Write("' to view this waveform: its shape, loop, envelope and keys");
  WriteFieldLines(row + 1);
}
