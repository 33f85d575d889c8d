// The SoundFont 2 writer near its limits: banks of up to about 70,000 samples, regions and
// instruments shaped by the input, past the 16-bit counts of the format's hydra.
//
// Property: the writer either refuses with a reason, or writes a file whose every index lies
// inside the list it points into and rises from record to record: no count wraps past 65,535.
#include <map>
#include <string>

#include "fuzz_support.h"
#include "instrument/outputs.h"
#include "instrument/writers.h"

namespace fuzz {
namespace {

struct Chunk {
  size_t at = 0, size = 0;
};

// The sub-chunks of the pdta list.
std::map<std::string, Chunk> Hydra(const std::vector<uint8_t>& b) {
  std::map<std::string, Chunk> out;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at),
                         b.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const uint32_t n = Le32(b.data() + at + 4);
    if (id == "LIST" && at + 12 <= b.size() &&
        std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    b.begin() + static_cast<std::ptrdiff_t>(at + 12)) == "pdta") {
      size_t s = at + 12;
      while (s + 8 <= at + 8 + n && s + 8 <= b.size()) {
        const std::string sid(b.begin() + static_cast<std::ptrdiff_t>(s),
                              b.begin() + static_cast<std::ptrdiff_t>(s + 4));
        const uint32_t sn = Le32(b.data() + s + 4);
        out[sid] = {s + 8, sn};
        s += 8 + sn + (sn & 1);
      }
    }
    at += 8 + n + (n & 1);
  }
  return out;
}

// Record `i`'s 16-bit field at `offset` in a list of `size`-byte records.
uint16_t Field(const std::vector<uint8_t>& b, const Chunk& c, size_t size, size_t i,
               size_t offset) {
  return Le16(b.data() + c.at + i * size + offset);
}

// Each record's index (at `offset`) rises and stays inside a list of `count` entries.
void Rising(const std::vector<uint8_t>& b, const Chunk& c, size_t size, size_t offset, size_t count,
            const std::string& what) {
  Require(c.size % size == 0 && c.size >= size, what + ": list size");
  const size_t n = c.size / size;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = Field(b, c, size, i, offset);
    Require(v < count, what + ": index past its list");
    Require(i == 0 || v >= Field(b, c, size, i - 1, offset), what + ": index falls");
  }
}

}  // namespace

int Sf2Limits(const uint8_t* data, size_t size) {
  Input in(data, size);
  // Presets of instruments of regions over shared samples, each count scaled up.
  const size_t presets = 1 + in.U8() % 4;
  std::vector<inst::Instrument> instruments(presets);
  for (inst::Instrument& instrument : instruments) {
    const size_t samples = 1 + in.U16() % 24000;
    const size_t regionsPer = 1 + in.U8() % 3;
    instrument.samples.resize(samples);
    for (size_t s = 0; s < samples; ++s) {
      instrument.samples[s].name = std::to_string(s);
      instrument.samples[s].rate = 22050;
      instrument.samples[s].pcm.assign(3, 0);
      for (size_t r = 0; r < regionsPer; ++r) {
        inst::Region g;
        g.sample = static_cast<int>(s);
        g.lokey = g.hikey = static_cast<int>((s + r) % 128);
        g.tremolo = {in.Bit() ? 5.0 : 0.0, 1, 0};
        instrument.regions.push_back(g);
      }
    }
  }
  std::vector<inst::Sf2Preset> list;
  for (size_t p = 0; p < presets; ++p)
    list.push_back({"p" + std::to_string(p), 0, static_cast<uint16_t>(p), {&instruments[p]}});
  std::vector<uint8_t> b;
  const std::string refused = inst::Guarded([&] { b = inst::BuildSf2("limits", list); });
  if (!refused.empty()) {
    Require(
        refused.find("65,535") != std::string::npos || refused.find("4 GiB") != std::string::npos,
        "a refusal without its limit: " + refused);
    return 0;
  }
  Require(b.size() >= 12 && Le32(b.data() + 4) + 8 == b.size(), "RIFF size");
  std::map<std::string, Chunk> h = Hydra(b);
  for (const char* id : {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"})
    Require(h.count(id) != 0, std::string("no ") + id);
  const size_t pbags = h["pbag"].size / 4, pgens = h["pgen"].size / 4;
  const size_t ibags = h["ibag"].size / 4, igens = h["igen"].size / 4;
  const size_t insts = h["inst"].size / 22, shdrs = h["shdr"].size / 46;
  Rising(b, h["phdr"], 38, 24, pbags, "phdr bag");
  Rising(b, h["pbag"], 4, 0, pgens, "pbag generator");
  Rising(b, h["inst"], 22, 20, ibags, "inst bag");
  Rising(b, h["ibag"], 4, 0, igens, "ibag generator");
  // Every sample a zone plays, and every instrument a preset names, exists.
  for (size_t g = 0; g + 1 < igens; ++g)
    if (Field(b, h["igen"], 4, g, 0) == 53)
      Require(Field(b, h["igen"], 4, g, 2) + 1u < shdrs, "a zone's sample past the list");
  for (size_t g = 0; g + 1 < pgens; ++g)
    if (Field(b, h["pgen"], 4, g, 0) == 41)
      Require(Field(b, h["pgen"], 4, g, 2) + 1u < insts, "a preset's instrument past the list");
  return 0;
}

}  // namespace fuzz
