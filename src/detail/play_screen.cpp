/*
 * Runs the play mode: PlayInstrument loads the current patch, hands it to the keyboard code, then
 * draws, reads a key and sounds a note in turn until ESC. TrackerKey maps a typed character to an
 * unshifted MIDI key, and the octave shift is added afterwards. PlayState carries what the next
 * redraw shows.
 */
#include "detail/play_screen.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/current_patch.h"
#include "common/print_ops.h"
#include "common/text.h"
#include "console/crt.h"
#include "console/keys.h"
#include "dos/dos.h"
#include "instrument/patch_image.h"
#include "patch/layout.h"
#include "ultrasound/card.h"
#include "ultrasound/keyboard.h"

namespace {

// A character's position is its semitone above the row's base: V is at index 5, so it gives 48 + 5
// = 53.
constexpr std::string_view kLowRow = "ZSXDCVGBHNJM";   // from MIDI 48
constexpr std::string_view kHighRow = "Q2W3ER5T6Y7U";  // from MIDI 60
constexpr int kLowBase = 48, kHighBase = 60;
// Shifted this far, the rows span MIDI 0-23 and 96-119: every key of both is a MIDI key.
constexpr int kMinShift = -4, kMaxShift = 4;

struct PlayState {
  // Borrowed: the image lives in PlayInstrument for as long as the loop runs.
  const inst::PatchImage* patch = nullptr;
  int shift = 0;  // octaves
  // At -1 no note has been played yet, and DrawPlayScreen stops before the key lines.
  int key = -1;   // the key played last
  bool released = false;
};

std::string KeyText(int key) {
  return patchfile::KeyName(key) + " (MIDI " + std::to_string(key) + ")";
}

// "2 (C4)": a waveform's number and its name, which ends at its first NUL.
std::string WaveText(const inst::PatchImage& patch, int wave) {
  // Waveforms are numbered from 1, so a wave of 0 would index out of range.
  const auto& name = patch.waves[static_cast<size_t>(wave - 1)].h.name;
  std::string_view all(reinterpret_cast<const char*>(name.data()), name.size());
  return std::to_string(wave) + " (" + std::string(all.substr(0, all.find('\0'))) + ")";
}

std::string Spaced(std::string_view row) {
  std::string out;
  for (char c : row) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

void DrawKeyRow(std::string_view row, int base) {
  PrintKeyHelp(Spaced(row), "' to play MIDI " + std::to_string(base) + "-" +
                                std::to_string(base + 11) + " (" + patchfile::KeyName(base) +
                                " to " + patchfile::KeyName(base + 11) + ")");
  crt::WriteLn();
}

void DrawPlayScreen(const PlayState& s) {
  crt::ClrScr();
  if (crt::ScreenRows() >= crt::kRows) crt::WriteLn();
  PrintLabel("Playing the patch as an instrument   : ");
  PrintValue(CurrentPatchName());
  PrintLabel("Wave-Forms on the card               : ");
  crt::TextColor(crt::kBrown);
  crt::WriteNum(static_cast<long long>(s.patch->waves.size()) - KeyboardLeftOut());
  crt::Write(" of ");
  crt::WriteNum(static_cast<long long>(s.patch->waves.size()));
  if (KeyboardLeftOut() > 0) crt::Write(" (no room for the rest)");
  crt::WriteLn();
  crt::WriteLn();
  DrawKeyRow(kLowRow, kLowBase + 12 * s.shift);
  DrawKeyRow(kHighRow, kHighBase + 12 * s.shift);
  PrintKeyHelp("<", "' or '");
  PrintKey(">");
  crt::TextColor(crt::kCyan);
  crt::WriteLn("' to shift the keys an octave down or up");
  PrintKeyHelp("SPACE", "' to let the note go: it sounds until the next key or SPACE");
  crt::WriteLn();
  crt::TextColor(crt::kYellow);
  crt::WriteLn("[ESC] will leave the play mode");
  crt::WriteLn();
  if (s.key < 0) return;
  PrintLabel("Key                                  : ");
  crt::TextColor(crt::kBrown);
  crt::Write(KeyText(s.key));
  if (s.released) crt::Write(", let go");
  crt::WriteLn();
  const KeyWaves waves = WavesOfKey(s.key);
  PrintLabel(waves.size() > 1 ? "Wave-Forms playing                   : "
                              : "Wave-Form playing                    : ");
  if (waves.empty()) {
    crt::TextColor(crt::kLightRed);
    crt::WriteLn("no Wave-Form on the card plays this key");
    return;
  }
  std::string text;
  for (int w : waves) text += (text.empty() ? "" : ", ") + WaveText(*s.patch, w);
  // Names come from the file: glyphs only, cut to the row.
  crt::TextColor(crt::kBrown);
  // At 80 columns the names get 40. Without the lower bound, a terminal under 40 columns would
  // give a negative number, which turns into a huge size_t and cuts nothing.
  crt::WriteGlyphs(Cut(text, static_cast<size_t>(std::max(1, crt::ScreenCols() - 40))));
  crt::WriteLn();
}

}  // namespace

int TrackerKey(int code) {
  // UpCase narrows its result to a char, so a larger code such as 0x15A would otherwise pass for
  // 'Z'.
  if (code <= 0 || code > 0x7F) return -1;
  const char c = UpCase(code);
  if (const size_t i = kLowRow.find(c); i != std::string_view::npos)
    return kLowBase + static_cast<int>(i);
  if (const size_t i = kHighRow.find(c); i != std::string_view::npos)
    return kHighBase + static_cast<int>(i);
  return -1;
}

// Returns an empty text after a normal exit with ESC, otherwise the reason the patch could not be
// played.
std::string PlayInstrument() {
  if (Card.CardUnavailable) return "No UltraSound to play on: K plays nothing";
  const std::string& name = CurrentPatchName();
  const std::string path = dos::HostPathOf(name);
  inst::PatchImage img;
  std::string why = path.empty() ? "the patch file is not found" : inst::LoadPatchImage(path, img);
  // The keyboard is loaded only from an image that was read without error; the first reason found
  // is the one reported.
  if (why.empty()) why = LoadKeyboard(img);
  if (!why.empty()) {
    UnloadKeyboard();
    return name + " cannot be played: " + why;
  }
  PlayState s;
  s.patch = &img;
  for (;;) {
    DrawPlayScreen(s);
    int code = crt::ReadKey();
    // Whatever the key, what sounds is let go: a terminal reports presses only.
    ReleaseKeys();
    // The key number stays, so the screen still names the last note, now marked as let go.
    s.released = true;
    if (code == crt::kKeyExtended) {
      // Must be read here, or the loop would take it for a typed letter: the up cursor key's scan
      // code is 72, an 'H', which would sound a note.
      crt::ReadKey();  // the scan code of a cursor or function key
      continue;
    }
    if (code == crt::kKeyEsc) break;
    // At either limit the shift stays put. A new shift changes only the keys pressed after it, not
    // the note shown.
    if (code == '<') s.shift = std::max(kMinShift, s.shift - 1);
    if (code == '>') s.shift = std::min(kMaxShift, s.shift + 1);
    if (const int k = TrackerKey(code); k >= 0) {
      // With a shift of -1, Q gives 60 - 12 = 48, the same note as an unshifted Z.
      s.key = k + 12 * s.shift;
      s.released = false;
      SoundKey(s.key);
    }
  }
  UnloadKeyboard();
  return "";
}
