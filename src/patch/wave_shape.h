// What a waveform looks like, for the detail screen's view and the plot command alike: its
// shape as the lowest and highest value per column, the loop's place, the envelope's course
// and the keys it serves, and its other fields in words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patch/format.h"

namespace shape {

struct Column {
  float lo = 0, hi = 0;  // -1 .. 1
  bool any = false;      // the column holds a frame
};

// Min and max per column of `frames` frames, fed as the data's bytes in any pieces.
class ColumnBuilder {
 public:
  ColumnBuilder(uint64_t frames, int columns, uint8_t modes);
  void Feed(std::span<const uint8_t> bytes);
  const std::vector<Column>& Columns() const { return columns_; }

 private:
  uint64_t frames_;
  uint64_t frame_ = 0;
  bool sixteen_, unsignedData_;
  int pendingLow_ = -1;  // the low byte of a 16-bit sample whose high byte is still to come
  std::vector<Column> columns_;
};

// The column of frame `frame` of `frames` over `columns` columns.
int ColumnOf(double frame, uint64_t frames, int columns);

// The envelope as the card runs it: the level (0..1 of the offsets' 0..255) at each time (ms)
// where a stage ends, from 0 at the note's start; with the sustain bit the level is held for
// `holdMs` after stage 3 is reached, and the release stages follow.
struct Point {
  double ms = 0, level = 0;
};
std::vector<Point> EnvelopeCourse(const patchfile::WaveHeader& w, double holdMs);
// The level at `ms` along a course (linear between its points; the last level after it).
double LevelAt(const std::vector<Point>& course, double ms);

// The keys a waveform serves (low and high frequency as keys) and the root's key.
struct Keys {
  int lo = 0, hi = 127;  // none when lo > hi
  double root = 60;  // fractional: the root's key with its cents; -1 for none
};
Keys KeysOf(const patchfile::WaveHeader& w);

// The fields the classic screen has no room for, a line each (ASCII): root note with cents,
// key range, loop points and mode, envelope, tremolo and vibrato, pan, key tracking.
std::vector<std::string> FieldLines(const patchfile::WaveHeader& w);

}  // namespace shape
