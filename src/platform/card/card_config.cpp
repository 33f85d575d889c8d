/*
 * Reads the card's settings from text, with a small cursor that walks the string once from left to
 * right. ParseCardConfig is lenient about separators and ignores what follows the fifth number,
 * while ParseJumpers demands exact commas, nothing left over and values from fixed sets. Both read
 * the port as hexadecimal and the rest as decimal.
 */
#include <string>

#include "card/card_model.h"
#include "card/card_toolkit.h"
#include "dos/dos.h"

namespace gus {
namespace {

constexpr size_t kEnvMax = 255;
constexpr size_t kDecimalDigitsCounted = 10;
constexpr uint64_t kFieldMax = 0xFFFF;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  void Skip(std::string_view set) {
    while (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) ++pos_;
  }
  bool AtDigit() const { return pos_ < text_.size() && IsDigit(text_[pos_]); }
  // A run of digits 0-9 read in `base`; digits after the first `counted` are passed over.
  // False when the value does not fit 16 bits.
  bool Number(unsigned base, size_t counted, uint16_t& out) {
    uint64_t value = 0;
    size_t digits = 0;
    bool tooLarge = false;
    for (; AtDigit(); ++pos_, ++digits) {
      // Skipped digits still move the cursor, so it ends after the whole run. Not accumulating
      // once the value is too large also keeps it from overflowing.
      if (digits >= counted || tooLarge) continue;
      value = value * base + static_cast<uint64_t>(text_[pos_] - '0');
      tooLarge = value > kFieldMax;
    }
    if (tooLarge) return false;
    out = static_cast<uint16_t>(value);
    return true;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Needs a preceding AtEnd check, since it reads without a bounds test.
  char Peek() const { return text_[pos_]; }
  void Advance() { ++pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool ParseCardConfig(std::string_view value, CardConfig& cfg) {
  // Clears old values even when parsing fails. Fields read before a later failure stay set, so
  // callers must heed the result.
  cfg = CardConfig{};
  value = value.substr(0, kEnvMax);
  if (value.empty()) return false;
  Cursor c(value);
  c.Skip(" ,$");
  // Only digits 0-9 are taken, but with hexadecimal weight: "220" becomes 0x220, or 544.
  if (!c.AtDigit() || !c.Number(16, SIZE_MAX, cfg.Port)) return false;
  for (uint16_t* field : {&cfg.Dma1, &cfg.Dma2, &cfg.Irq1, &cfg.Irq2}) {
    c.Skip(" ,");
    if (!c.AtDigit() || !c.Number(10, kDecimalDigitsCounted, *field)) return false;
  }
  return true;
}

bool ReadCardConfig(CardConfig& cfg) {
  return ParseCardConfig(dos::GetEnv("ULTRASND"), cfg);
}

std::optional<Jumpers> ParseJumpers(std::string_view text) {
  Jumpers j;
  Cursor c(text);
  c.Skip(" ");
  // Blank text is not an error; it yields the default jumpers.
  if (c.AtEnd()) return j;
  uint16_t port = 0, dma = 0, irq = 0;
  if (!c.AtDigit() || !c.Number(16, SIZE_MAX, port)) return std::nullopt;
  for (uint16_t* field : {&dma, &irq}) {
    c.Skip(" ");
    if (c.AtEnd() || c.Peek() != ',') return std::nullopt;
    c.Advance();
    c.Skip(" ");
    if (!c.AtDigit() || !c.Number(10, SIZE_MAX, *field)) return std::nullopt;
  }
  c.Skip(" ");
  if (!c.AtEnd()) return std::nullopt;
  // Accepts 0x210 to 0x260 in steps of 0x10, so 0x225 is refused.
  bool portOk = port >= 0x210 && port <= 0x260 && port % 0x10 == 0;
  bool dmaOk = dma == 1 || dma == 3 || dma == 5 || dma == 6 || dma == 7;
  bool irqOk = irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 11 || irq == 12 || irq == 15;
  if (!portOk || !dmaOk || !irqOk) return std::nullopt;
  return Jumpers{port, dma, irq};
}

}  // namespace gus
