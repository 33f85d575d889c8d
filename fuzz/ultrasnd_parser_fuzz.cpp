// The ULTRASND parser over arbitrary values, and the card start-up it drives.
//
// Property: no crash and no read past the value (of which only the first 255 characters
// count); the five fields and the found flag are those of the variable's format, read here by
// an independent reader (a hexadecimal port of digits 0-9 after spaces, commas and "$", then
// four decimal numbers after spaces and commas, 10 digits of each counted, a value above 65,535
// unreadable); StartCard then ends normally: without a readable value with the message that
// says so and no card operation, otherwise with the card ready or one of its messages shown,
// and after the exit hooks the card is closed.
#include <string>
#include <string_view>

#include "card/card_model.h"
#include "card/card_toolkit.h"
#include "fuzz_support.h"
#include "ultrasound/card.h"

namespace fuzz {
namespace {

struct Reader {
  std::string_view s;
  size_t i = 0;
  void Skip(std::string_view set) {
    while (i < s.size() && set.find(s[i]) != std::string_view::npos) ++i;
  }
  bool Digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // The run of digits; false when its counted digits exceed 16 bits.
  bool Run(uint32_t base, size_t counted, uint16_t& out) {
    uint64_t v = 0;
    for (size_t k = 0; Digit(); ++i, ++k) {
      if (k < counted && v <= 0xFFFF) v = v * base + static_cast<uint64_t>(s[i] - '0');
    }
    if (v > 0xFFFF) return false;
    out = static_cast<uint16_t>(v);
    return true;
  }
};

bool Reference(std::string_view value, gus::CardConfig& cfg) {
  cfg = gus::CardConfig{};
  Reader r{value.substr(0, 255)};
  if (r.s.empty()) return false;
  r.Skip(" ,$");
  if (!r.Digit() || !r.Run(16, r.s.size(), cfg.Port)) return false;
  for (uint16_t* f : {&cfg.Dma1, &cfg.Dma2, &cfg.Irq1, &cfg.Irq2}) {
    r.Skip(" ,");
    if (!r.Digit() || !r.Run(10, 10, *f)) return false;
  }
  return true;
}

constexpr const char* kMessages[] = {
    "Could NOT find an UltraSound Card at the port specified. (Press a Key)",
    "Could NOT initialize (open) the UltraSound for use. (Press a Key)",
    "Could NOT reset the UltraSound. (Press a Key)",
};

}  // namespace

int UltrasndParser(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  gus::CardConfig want, got;
  const bool wantFound = Reference(value, want);
  const bool found = gus::ParseCardConfig(value, got);
  Require(found == wantFound, "found " + std::to_string(found) + " for a value the format " +
                                  (wantFound ? "accepts" : "rejects"));
  Require(got == want, "fields differ from the format's reading");

  // The start-up through the DOS environment, at most once in 16 inputs to stay fast.
  if (size == 0 || (data[0] & 0x0F) != 0) return 0;
  dos::MachineConfig machine = Machine(ProcessDir());
  if (value.find('\0') == std::string::npos) machine.env["ULTRASND"] = value;
  Fresh(machine, ManyKeys());
  const bool envFound = !machine.env.empty() && wantFound;
  const int code = dos::RunProgram(StartCard);
  Require(code == 0, "StartCard ended with " + std::to_string(code));
  Require(Card.ConfigFound == envFound, "ConfigFound differs from the value");
  const std::string screen = ScreenText();
  if (!envFound) {
    Require(Card.CardUnavailable, "a card without configuration is available");
    Require(
        screen.find("ULTRASND Environment variable NOT found. (Press a Key)") != std::string::npos,
        "no message for an unreadable value");
  } else if (Card.CardUnavailable) {
    bool shown = false;
    for (const char* m : kMessages) shown = shown || screen.find(m) != std::string::npos;
    Require(shown, "an unavailable card without its message");
  }
  Require(!gus::CardIsOpen(), "the card is still open after the exit hooks");
  return 0;
}

}  // namespace fuzz
