// The terminal key decoder over arbitrary byte streams, fed in arbitrary pieces with the ESC
// delay expiring between some of them.
//
// Property: no crash and no read outside its buffers; every code is 0-255 and a 0 is always
// followed by a scan code (1-255), so the program never sees half an extended key; how the
// bytes are cut into reads does not change the keys; after the ESC delay nothing is pending and
// the decoder is back at its start (a following Up arrow is exactly 0, 48h); bytes without ESC
// and without bytes above 7Fh are keys of their own (7Fh as Backspace, NUL as 0, 03h).
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "keyboard/keydecode.h"

namespace fuzz {
namespace {

void CheckCodes(const std::vector<int>& codes, const char* how) {
  for (size_t i = 0; i < codes.size(); ++i) {
    Require(codes[i] >= 0 && codes[i] <= 255, std::string("code out of range ") + how);
    if (codes[i] == 0) {
      Require(i + 1 < codes.size() && codes[i + 1] != 0,
              std::string("a 0 without its scan code ") + how);
      ++i;
    }
  }
}

}  // namespace

int KeyDecoder(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the cuts: a cut after every byte whose low bits match it.
  const uint8_t cutMask = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  keyboard::KeyDecoder whole;
  std::vector<int> once;
  whole.Feed(bytes, once);
  whole.Expire(once);
  Require(!whole.Pending(), "pending after the ESC delay");
  CheckCodes(once, "(one read)");

  keyboard::KeyDecoder pieces;
  std::vector<int> cut;
  size_t from = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if ((static_cast<uint8_t>(bytes[i]) & 7) == (cutMask & 7) || i + 1 == bytes.size()) {
      pieces.Feed(bytes.substr(from, i + 1 - from), cut);
      from = i + 1;
    }
  }
  pieces.Expire(cut);
  Require(cut == once, "the keys depend on how the bytes were read");

  // With expiries between pieces: each piece must still decode cleanly on its own.
  keyboard::KeyDecoder timed;
  std::vector<int> slow;
  from = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if ((static_cast<uint8_t>(bytes[i]) & 0x0F) == (cutMask >> 4) || i + 1 == bytes.size()) {
      timed.Feed(bytes.substr(from, i + 1 - from), slow);
      timed.Expire(slow);
      Require(!timed.Pending(), "pending after the ESC delay");
      from = i + 1;
    }
  }
  CheckCodes(slow, "(with delays)");
  std::vector<int> up;
  timed.Feed("\x1b[A", up);
  Require(up == std::vector<int>{crt::kKeyExtended, crt::kScanUp},
          "the decoder did not return to its start");

  bool plain = true;
  std::vector<int> want;
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b == 0x1B || b >= 0x80) plain = false;
    if (b == 0x7F) {
      want.push_back(8);
    } else if (b == 0) {
      want.push_back(0);
      want.push_back(3);
    } else {
      want.push_back(b);
    }
  }
  if (plain) Require(once == want, "plain bytes did not pass as keys");
  return 0;
}

}  // namespace fuzz
