/*
 * Wraps an instrument file in a hand-built song, byte by byte in little-endian order. Both
 * builders copy the instrument's settings and sample bytes unchanged and write only the song
 * header, order list and patterns around them. The XM is laid out in one forward pass, while the
 * IT needs absolute file offsets, so its table is reserved first and filled in as each part lands.
 * NoteStarts holds true only while both builders write speed 1 and tempo 125.
 */
#include "tracker/modules.h"

#include <stdexcept>
#include <string_view>

namespace modules {
namespace {

// A tick lasts 2.5 / tempo seconds, so 2.5 / 125 = 0.02, and at speed 1 a row is one tick.
constexpr double kRowSeconds = 0.02;  // speed 1 at tempo 125

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift, since 128 or more shifted by 24 would not fit an
  // int.
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
void Text(std::vector<uint8_t>& b, std::string_view s, size_t width, uint8_t pad) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : pad);
}

}  // namespace

std::vector<double> NoteStarts(const std::vector<Note>& notes) {
  std::vector<double> out;
  double t = 0;
  for (const Note& n : notes) {
    out.push_back(t);
    // With the default 50 + 20 rows, notes start at 0, 1.4 and 2.8 s.
    t += (n.hold + n.tail) * kRowSeconds;
  }
  return out;
}

std::vector<uint8_t> XmFromXi(const std::vector<uint8_t>& xi, const std::vector<Note>& notes) {
  if (xi.size() < 298) throw std::runtime_error("short XI");
  std::vector<uint8_t> b;
  Text(b, "Extended Module: ", 17, ' ');
  Text(b, "test", 20, ' ');
  b.push_back(0x1A);
  Text(b, "test", 20, ' ');
  Put16(b, 0x0104);
  // Counted from this field on: 20 bytes of fields and the 256-byte order table.
  Put32(b, 276);
  Put16(b, static_cast<uint32_t>(notes.size()));  // song length
  Put16(b, 0);                                    // restart
  Put16(b, 2);                                    // channels
  Put16(b, static_cast<uint32_t>(notes.size()));  // patterns
  Put16(b, 1);                                    // instruments
  Put16(b, 1);                                    // linear frequencies
  Put16(b, 1);                                    // speed
  Put16(b, 125);                                  // tempo
  for (size_t i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i < notes.size() ? i : 0));
  for (const Note& n : notes) {
    const int rows = n.hold + n.tail;
    // Two channels of five unpacked bytes make a row; the second channel stays empty.
    std::vector<uint8_t> data(static_cast<size_t>(rows) * 10, 0);
    // XM notes count from 1, so key 60 becomes 49, and keys 12 to 107 fill the range 1 to 96.
    data[0] = static_cast<uint8_t>(n.key - 11);
    data[1] = 1;
    // Needs a tail of at least one row, or this index falls past the data; a hold of 0 would
    // overwrite the note itself.
    data[static_cast<size_t>(n.hold) * 10] = 97;  // key off
    Put32(b, 9);
    b.push_back(0);
    Put16(b, static_cast<uint32_t>(rows));
    Put16(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  Put32(b, 263);
  b.insert(b.end(), xi.begin() + 21, xi.begin() + 43);  // name
  b.push_back(0);
  b.insert(b.end(), xi.begin() + 296, xi.begin() + 298);  // samples
  Put32(b, 40);
  // The key map, envelopes and other settings, 230 bytes that with the 33 before them make the 263
  // declared above.
  b.insert(b.end(), xi.begin() + 66, xi.begin() + 296);
  b.insert(b.end(), xi.begin() + 298, xi.end());
  return b;
}

std::vector<uint8_t> ItFromIti(const std::vector<uint8_t>& iti, const std::vector<Note>& notes) {
  if (iti.size() < 554) throw std::runtime_error("short ITI");
  const size_t samples = iti[30];
  std::vector<uint8_t> b;
  Text(b, "IMPM", 4, 0);
  Text(b, "test", 26, 0);
  Put16(b, 0x1004);
  Put16(b, static_cast<uint32_t>(notes.size() + 1));  // orders, with the end
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(samples));
  Put16(b, static_cast<uint32_t>(notes.size()));
  Put16(b, 0x0214);
  Put16(b, 0x0214);
  Put16(b, 1 | 4 | 8);  // stereo, instruments, linear slides
  Put16(b, 0);
  b.insert(b.end(), {128, 48, 1, 125, 128, 0});
  Put16(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  // Channel 1 is centred; the others have the disable bit 0x80 set.
  for (int c = 0; c < 64; ++c) b.push_back(c == 0 ? 32 : 0xA0);
  for (int c = 0; c < 64; ++c) b.push_back(64);
  for (size_t i = 0; i < notes.size(); ++i) b.push_back(static_cast<uint8_t>(i));
  b.push_back(255);
  const size_t insTable = b.size();
  // One offset each for the instrument, the samples and the patterns, in that order, zero until
  // the part is appended.
  b.resize(b.size() + 4 * (1 + samples + notes.size()), 0);
  Set32(b, insTable, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), iti.begin(), iti.begin() + 554);
  std::vector<size_t> headerAt;
  for (size_t s = 0; s < samples; ++s) {
    Set32(b, insTable + 4 * (1 + s), static_cast<uint32_t>(b.size()));
    headerAt.push_back(b.size());
    const auto at = static_cast<std::ptrdiff_t>(554 + 80 * s);
    b.insert(b.end(), iti.begin() + at, iti.begin() + at + 80);
  }
  // The data follows the headers as in the ITI, moved by the difference of the two offsets.
  const size_t dataFrom = 554 + 80 * samples;
  const size_t dataTo = b.size();
  b.insert(b.end(), iti.begin() + static_cast<std::ptrdiff_t>(dataFrom), iti.end());
  // Example with one sample and one note: the data moves from 634 to 840, so a pointer of 634
  // becomes 840.
  for (size_t h : headerAt)
    Set32(b, h + 72, static_cast<uint32_t>(Get32(b, h + 72) - dataFrom + dataTo));
  for (size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    Set32(b, insTable + 4 * (1 + samples + i), static_cast<uint32_t>(b.size()));
    std::vector<uint8_t> data;
    for (int row = 0; row < n.hold + n.tail; ++row) {
      // 0x81 selects channel 1 with a mask byte following; mask 3 announces a note and an
      // instrument, mask 1 a note alone, where 255 is note off.
      if (row == 0) data.insert(data.end(), {0x81, 0x03, static_cast<uint8_t>(n.key), 1});
      if (row == n.hold) data.insert(data.end(), {0x81, 0x01, 255});
      // A zero ends every row, including the empty ones.
      data.push_back(0);
    }
    Put16(b, static_cast<uint32_t>(data.size()));
    Put16(b, static_cast<uint32_t>(n.hold + n.tail));
    Put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

}  // namespace modules
