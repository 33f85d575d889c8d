// Turns the bytes a terminal sends for key presses into the key codes of the PC keyboard: an
// ASCII code, or 0 followed by the scan code of a cursor, editing or function key.
//
// Understands the sequences of xterm and VTE, the Linux console, tmux/screen and rxvt, in normal
// and application cursor modes, with xterm modifier parameters and rxvt's modifier finals. UTF-8
// of a character that code page 437 has above 0x7F gives that byte. Anything else (unknown or
// broken sequences, mouse or focus reports, characters without a code page 437 byte) is dropped
// whole, so none of it reaches the program as a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"

namespace keyboard {

// Milliseconds a lone ESC waits for the rest of a sequence; ESCDELAY (0-10000 ms) overrides the
// default when `escDelayEnv` holds a number.
int EscDelayMs(const char* escDelayEnv);
constexpr int kDefaultEscDelayMs = 40;

class KeyDecoder {
 public:
  // Decodes `bytes`, appending key codes (0-255) to `out`. Bytes of an unfinished sequence are
  // kept for the next call.
  void Feed(std::string_view bytes, std::vector<int>& out);
  // The ESC delay passed without another byte: a pending lone ESC becomes the Esc key, ESC and
  // '[' or 'O' become those two keys, any other unfinished sequence is dropped.
  void Expire(std::vector<int>& out);
  // True while bytes of an unfinished sequence wait; the reader then waits at most the ESC
  // delay for more.
  bool Pending() const { return !pending_.empty(); }

 private:
  void FeedByte(uint8_t b, std::vector<int>& out);
  void FeedFresh(uint8_t b, std::vector<int>& out);
  void FinishCsi(std::vector<int>& out);
  void FinishSs3(std::vector<int>& out);
  void FinishUtf8(std::vector<int>& out);

  std::string pending_;      // bytes of the unfinished sequence, ESC or UTF-8 lead byte first
  int mouseBytesLeft_ = 0;   // bytes of an X10 mouse report still to drop
  bool discarding_ = false;  // dropping the rest of an overlong sequence
};

}  // namespace keyboard
