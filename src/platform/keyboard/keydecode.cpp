#include "keyboard/keydecode.h"

#include <cstdlib>
#include <optional>

#include "text/codec.h"

namespace keyboard {

namespace {

constexpr uint8_t kEsc = crt::kKeyEsc;
constexpr size_t kMaxSequence = 32;  // longer is no key sequence; dropped

enum class Key {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};

// BIOS scan codes per key: plain (Shift gives the same for the cursor block), Shift, Ctrl, Alt.
struct ScanRow {
  int plain, shift, ctrl, alt;
};
constexpr ScanRow F(int n) {
  return {crt::ScanF(n), crt::ScanShiftF(n), crt::ScanCtrlF(n), crt::ScanAltF(n)};
}
constexpr ScanRow kScans[] = {
    {crt::kScanUp, crt::kScanUp, crt::kScanCtrlUp, crt::kScanAltUp},
    {crt::kScanDown, crt::kScanDown, crt::kScanCtrlDown, crt::kScanAltDown},
    {crt::kScanLeft, crt::kScanLeft, crt::kScanCtrlLeft, crt::kScanAltLeft},
    {crt::kScanRight, crt::kScanRight, crt::kScanCtrlRight, crt::kScanAltRight},
    {crt::kScanHome, crt::kScanHome, crt::kScanCtrlHome, crt::kScanAltHome},
    {crt::kScanEnd, crt::kScanEnd, crt::kScanCtrlEnd, crt::kScanAltEnd},
    {crt::kScanPgUp, crt::kScanPgUp, crt::kScanCtrlPgUp, crt::kScanAltPgUp},
    {crt::kScanPgDn, crt::kScanPgDn, crt::kScanCtrlPgDn, crt::kScanAltPgDn},
    {crt::kScanIns, crt::kScanIns, crt::kScanCtrlIns, crt::kScanAltIns},
    {crt::kScanDel, crt::kScanDel, crt::kScanCtrlDel, crt::kScanAltDel},
    F(1),
    F(2),
    F(3),
    F(4),
    F(5),
    F(6),
    F(7),
    F(8),
    F(9),
    F(10),
    F(11),
    F(12),
};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
enum Mod : int { kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8 };

void EmitKey(Key k, int mods, std::vector<int>& out) {
  const ScanRow& r = kScans[static_cast<int>(k)];
  int scan = r.plain;
  if (mods & (kAlt | kMeta)) {
    scan = r.alt;
  } else if (mods & kCtrl) {
    scan = r.ctrl;
  } else if (mods & kShift) {
    scan = r.shift;
  }
  out.push_back(crt::kKeyExtended);
  out.push_back(scan);
}

int ModsFromParam(int param) {
  return param > 1 ? param - 1 : 0;
}

// The key of a "CSI n ~" (and rxvt's "CSI n ^/$/@") number, with the modifiers the number itself
// carries (rxvt sends Shift+F3..F10 as F13..F20).
std::optional<std::pair<Key, int>> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return {{Key::kHome, 0}};
    case 2:
      return {{Key::kIns, 0}};
    case 3:
      return {{Key::kDel, 0}};
    case 4:
    case 8:
      return {{Key::kEnd, 0}};
    case 5:
      return {{Key::kPgUp, 0}};
    case 6:
      return {{Key::kPgDn, 0}};
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return {{static_cast<Key>(static_cast<int>(Key::kF1) + n - 11), 0}};
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return {{static_cast<Key>(static_cast<int>(Key::kF6) + n - 17), 0}};
    case 23:
      return {{Key::kF11, 0}};
    case 24:
      return {{Key::kF12, 0}};
    case 25:
      return {{Key::kF3, kShift}};
    case 26:
      return {{Key::kF4, kShift}};
    case 28:
      return {{Key::kF5, kShift}};
    case 29:
      return {{Key::kF6, kShift}};
    case 31:
    case 32:
    case 33:
    case 34:
      return {{static_cast<Key>(static_cast<int>(Key::kF7) + n - 31), kShift}};
    default:
      return std::nullopt;
  }
}

// Keys named by a final letter after CSI or SS3.
std::optional<Key> LetterKey(char final) {
  switch (final) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    case 'P':
      return Key::kF1;
    case 'Q':
      return Key::kF2;
    case 'R':
      return Key::kF3;
    case 'S':
      return Key::kF4;
    default:
      return std::nullopt;
  }
}

// Parameters "n;m;..." of a sequence; nullopt when they hold anything but digits and ';'.
std::optional<std::vector<int>> Params(std::string_view s) {
  std::vector<int> p;
  int cur = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
      if (cur > 9999) return std::nullopt;
    } else if (c == ';') {
      p.push_back(cur < 0 ? 1 : cur);
      cur = -1;
    } else {
      return std::nullopt;
    }
  }
  if (cur >= 0 || !s.empty()) p.push_back(cur < 0 ? 1 : cur);
  return p;
}

void EmitAscii(uint8_t b, std::vector<int>& out) {
  if (b == 0x7F) {
    out.push_back(crt::kKeyBackspace);
  } else if (b == 0x00) {
    out.push_back(crt::kKeyExtended);
    out.push_back(crt::kScanCtrlAt);
  } else {
    out.push_back(b);
  }
}

}  // namespace

int EscDelayMs(const char* escDelayEnv) {
  if (!escDelayEnv || !*escDelayEnv) return kDefaultEscDelayMs;
  char* end = nullptr;
  long v = std::strtol(escDelayEnv, &end, 10);
  if (*end != '\0' || v < 0 || v > 10000) return kDefaultEscDelayMs;
  return static_cast<int>(v);
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<int>& out) {
  for (char c : bytes) FeedByte(static_cast<uint8_t>(c), out);
}

void KeyDecoder::Expire(std::vector<int>& out) {
  if (pending_ == "\x1b") {
    out.push_back(kEsc);
  } else if (pending_ == "\x1b[" || pending_ == "\x1bO") {
    // What Alt+[ and Alt+O send, or ESC and the key typed fast after it.
    out.push_back(kEsc);
    out.push_back(static_cast<uint8_t>(pending_[1]));
  }
  pending_.clear();
  mouseBytesLeft_ = 0;
  discarding_ = false;
}

void KeyDecoder::FeedFresh(uint8_t b, std::vector<int>& out) {
  if (b == kEsc) {
    pending_.assign(1, static_cast<char>(b));
  } else if (b >= 0x80) {
    if (codec::Utf8Length(b) != 0) pending_.assign(1, static_cast<char>(b));
    // A stray continuation byte or a byte that never starts UTF-8 is dropped.
  } else {
    EmitAscii(b, out);
  }
}

void KeyDecoder::FeedByte(uint8_t b, std::vector<int>& out) {
  if (mouseBytesLeft_ > 0) {
    --mouseBytesLeft_;
    return;
  }
  if (discarding_) {
    // The rest of an overlong sequence, up to its final byte.
    if (b >= 0x20 && b < 0x7F) {
      if (b >= 0x40) discarding_ = false;
      return;
    }
    discarding_ = false;
    FeedFresh(b, out);
    return;
  }
  if (pending_.empty()) {
    FeedFresh(b, out);
    return;
  }
  const uint8_t lead = static_cast<uint8_t>(pending_[0]);
  if (lead != kEsc) {  // inside a UTF-8 character
    if (!codec::IsUtf8Continuation(b)) {
      pending_.clear();  // broken character: dropped, the byte starts afresh
      FeedFresh(b, out);
      return;
    }
    pending_ += static_cast<char>(b);
    if (pending_.size() == static_cast<size_t>(codec::Utf8Length(lead))) FinishUtf8(out);
    return;
  }
  if (pending_.size() == 1) {
    if (b == '[' || b == 'O') {
      pending_ += static_cast<char>(b);
    } else {
      // ESC followed by a key that starts no sequence: the Esc key, then that key (Alt+key
      // arrives the same way). ESC ESC is two Esc presses.
      out.push_back(kEsc);
      pending_.clear();
      FeedFresh(b, out);
    }
    return;
  }
  if (b < 0x20 || b >= 0x7F) {
    // A control or non-ASCII byte cannot be part of a key sequence: drop what came so far.
    pending_.clear();
    FeedFresh(b, out);
    return;
  }
  pending_ += static_cast<char>(b);
  if (pending_.size() > kMaxSequence) {
    pending_.clear();
    discarding_ = b < 0x40;
    return;
  }
  if (pending_[1] == 'O') {
    // SS3: optional digits and ';' (old modifier forms such as ESC O 5 A), then a final byte.
    if ((b >= '0' && b <= '9') || b == ';') return;
    FinishSs3(out);
    return;
  }
  if (pending_.size() == 3 && b == '[') return;  // Linux console F1-F5: ESC [ [ A-E
  if (pending_.size() == 4 && pending_[2] == '[') {
    if (b >= 'A' && b <= 'E') {
      out.push_back(crt::kKeyExtended);
      out.push_back(crt::kScanF1 + (b - 'A'));
    }
    pending_.clear();
    return;
  }
  if (pending_.size() == 3 && b == 'M') {  // X10 mouse report: three raw bytes follow
    pending_.clear();
    mouseBytesLeft_ = 3;
    return;
  }
  // rxvt ends modified keys with '$' (Shift), which is an intermediate byte in plain CSI.
  bool rxvtShift = b == '$' && pending_.size() > 3 && pending_[pending_.size() - 2] >= '0' &&
                   pending_[pending_.size() - 2] <= '9';
  if (b >= 0x40 || rxvtShift) FinishCsi(out);
}

void KeyDecoder::FinishSs3(std::vector<int>& out) {
  const char final = pending_.back();
  auto params = Params(std::string_view(pending_).substr(2, pending_.size() - 3));
  pending_.clear();
  if (!params) return;
  int mods = params->empty() ? 0 : ModsFromParam(params->back());
  if (auto k = LetterKey(final)) {
    EmitKey(*k, mods, out);
    return;
  }
  switch (final) {
    case 'a':
      EmitKey(Key::kUp, kCtrl, out);
      return;  // rxvt Ctrl+cursor keys
    case 'b':
      EmitKey(Key::kDown, kCtrl, out);
      return;
    case 'c':
      EmitKey(Key::kRight, kCtrl, out);
      return;
    case 'd':
      EmitKey(Key::kLeft, kCtrl, out);
      return;
    case 'M':
      out.push_back(crt::kKeyEnter);
      return;  // keypad Enter in application keypad mode
    case 'j':
      out.push_back('*');
      return;
    case 'k':
      out.push_back('+');
      return;
    case 'l':
      out.push_back(',');
      return;
    case 'm':
      out.push_back('-');
      return;
    case 'n':
      out.push_back('.');
      return;
    case 'o':
      out.push_back('/');
      return;
    case 'X':
      out.push_back('=');
      return;
    default:
      if (final >= 'p' && final <= 'y') out.push_back('0' + (final - 'p'));
  }
}

void KeyDecoder::FinishCsi(std::vector<int>& out) {
  const char final = pending_.back();
  auto params = Params(std::string_view(pending_).substr(2, pending_.size() - 3));
  pending_.clear();
  if (!params) return;  // private forms: mouse and other reports, never a key
  const std::vector<int>& p = *params;
  if (auto k = LetterKey(final)) {
    // "CSI 1 ; m A"; a lone parameter is a repeat count or nothing.
    EmitKey(*k, p.size() >= 2 ? ModsFromParam(p[1]) : 0, out);
    return;
  }
  switch (final) {
    case '~':
    case '^':
    case '$':
    case '@': {
      if (p.empty()) return;
      auto tk = TildeKey(p[0]);
      if (!tk) return;  // 200~/201~ paste marks, 27~ other-keys forms...
      int mods = tk->second | (p.size() >= 2 ? ModsFromParam(p[1]) : 0);
      if (final == '^') mods |= kCtrl;
      if (final == '$') mods |= kShift;
      if (final == '@') mods |= kCtrl | kShift;
      EmitKey(tk->first, mods, out);
      return;
    }
    case 'Z':
      out.push_back(crt::kKeyExtended);
      out.push_back(crt::kScanShiftTab);
      return;
    case 'a':
      EmitKey(Key::kUp, kShift, out);
      return;  // rxvt Shift+cursor keys
    case 'b':
      EmitKey(Key::kDown, kShift, out);
      return;
    case 'c':
      EmitKey(Key::kRight, kShift, out);
      return;
    case 'd':
      EmitKey(Key::kLeft, kShift, out);
      return;
    default:
      return;  // focus reports, keypad 5 ("CSI E"), anything else
  }
}

void KeyDecoder::FinishUtf8(std::vector<int>& out) {
  size_t at = 0;
  const long cp = codec::DecodeUtf8(pending_, at);
  pending_.clear();
  // An over-long form (E0 83 87 for U+00C7) is no character, whatever it would decode to.
  if (cp < 0) return;
  const int b = codec::UnicodeToCp437High(static_cast<char32_t>(cp));
  if (b >= 0) out.push_back(b);
}

}  // namespace keyboard
