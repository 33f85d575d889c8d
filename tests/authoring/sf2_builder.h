// Small SoundFonts built field by field for the reader's tests and the fuzz seeds: any preset,
// instrument, zone and sample header, damaged where a case wants it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instrument/riff.h"

namespace sf2test {

// Turns a plain description of a font into the bytes of a SoundFont file. A test fills a Font with
// samples, instruments and presets that refer to each other by position, and Build lays it out as
// the INFO, sdta and pdta lists. Sample data is written first, since the sample headers near the
// end need the places it got, and zones are flattened into one list per level before their bag,
// modulator and generator chunks are written. The optional fields replace one computed number
// each, so that a font can be wrong in one place and consistent elsewhere; nothing is checked
// here.
struct Gen {
  uint16_t op;
  uint16_t amount;
};
// The amount is stored as a 16-bit two's complement pattern: -100 becomes 0xFF9C. A value outside
// 16 bits loses its upper bits.
inline Gen G(uint16_t op, int v) {
  return {op, static_cast<uint16_t>(static_cast<int16_t>(v))};
}
// The low bound goes in the low byte and the high bound in the high byte, so keys 0 to 63 become
// 0x3F00. Both must fit in a byte.
inline Gen Range(uint16_t op, int lo, int hi) {
  return {op, static_cast<uint16_t>(lo | hi << 8)};
}
// Generators are written in the order given. A zone that names no instrument (or, in an
// instrument, no sample) is a global zone when it comes first.
struct Zone {
  std::vector<Gen> gens;
  uint16_t modulators = 0;  // that many (zero) modulator records
};
struct Preset {
  std::string name;
  uint16_t program = 0, bank = 0;
  std::vector<Zone> zones;
  // A preset's zones end where the next record's begin, so changing this also moves the end of the
  // preset before it.
  std::optional<uint16_t> bagField;  // written instead of the first bag's index
};
struct Instrument {
  std::string name;
  std::vector<Zone> zones;
};
struct Sample {
  std::string name;
  std::vector<int16_t> pcm;             // version 2: the frames; their place follows the one before
  std::vector<uint8_t> ogg;             // version 3: the compressed stream instead
  uint32_t loopStart = 0, loopEnd = 0;  // relative to the sample's start (as version 3 has them)
  uint32_t rate = 22050;
  uint8_t pitch = 60;
  int8_t correction = 0;
  uint16_t link = 0, type = 1;
  std::optional<uint32_t> startField, endField;  // written instead of the sample's place
};
inline Sample MakeSample(std::string name, std::vector<int16_t> pcm, uint32_t loopStart,
                         uint32_t loopEnd) {
  Sample s;
  s.name = std::move(name);
  s.pcm = std::move(pcm);
  s.loopStart = loopStart;
  s.loopEnd = loopEnd;
  return s;
}
// Program comes before bank here, so ("Kit", 0, 128) is program 0 of bank 128.
inline Preset MakePreset(std::string name, uint16_t program, uint16_t bank,
                         std::vector<Zone> zones) {
  Preset p;
  p.name = std::move(name);
  p.program = program;
  p.bank = bank;
  p.zones = std::move(zones);
  return p;
}

struct Font {
  uint16_t major = 2;
  std::vector<Preset> presets;
  std::vector<Instrument> instruments;
  std::vector<Sample> samples;
  // Just the four size bytes change; the records themselves are still written whole.
  std::optional<uint32_t> pgenSizeField;  // written instead of the pgen chunk's size
  std::optional<uint16_t> eopBagField;    // the terminal preset record's bag index
};

// Works in one pass over the file's order. The starts, ends and flattened zone lists gathered on
// the way are what the later chunks are computed from, so the chunks cannot be reordered freely.
inline std::vector<uint8_t> Build(const Font& f) {
  inst::RiffBuilder b;
  const size_t riff = b.Begin("RIFF");
  b.Id("sfbk");
  const size_t info = b.BeginList("INFO");
  size_t c = b.Begin("ifil");
  b.U16(f.major);
  b.U16(f.major == 3 ? 1 : 4);
  b.End(c);
  c = b.Begin("INAM");
  b.Text("test", 6);
  b.End(c);
  b.End(info);

  const size_t sdta = b.BeginList("sdta");
  c = b.Begin("smpl");
  std::vector<uint32_t> starts, ends;
  const size_t data0 = b.Size();
  for (const Sample& s : f.samples) {
    // Version 3 places are byte offsets of the compressed streams, which follow each other
    // directly; version 2 places count 16-bit frames.
    if (f.major == 3) {
      starts.push_back(static_cast<uint32_t>(b.Size() - data0));
      b.Bytes(s.ogg.data(), s.ogg.size());
      ends.push_back(static_cast<uint32_t>(b.Size() - data0));
    } else {
      starts.push_back(static_cast<uint32_t>((b.Size() - data0) / 2));
      for (int16_t v : s.pcm) b.I16(v);
      ends.push_back(static_cast<uint32_t>((b.Size() - data0) / 2));
      // The format asks for 46 zero frames after each sample. Two samples of 400 frames thus start
      // at 0 and 446, in 892 frames of data.
      for (int i = 0; i < 46; ++i) b.I16(0);
    }
  }
  b.End(c);
  b.End(sdta);

  const size_t pdta = b.BeginList("pdta");
  // Each bag record holds the index of its zone's first generator and modulator, and the extra
  // record at the end closes the last zone. Zones of 3, 6 and 8 generators give 0, 3, 9 and 17.
  auto bags = [&b](const char* id, const std::vector<const Zone*>& zones) {
    const size_t ch = b.Begin(id);
    uint16_t g = 0, m = 0;
    for (const Zone* z : zones) {
      b.U16(g);
      b.U16(m);
      g = static_cast<uint16_t>(g + z->gens.size());
      m = static_cast<uint16_t>(m + z->modulators);
    }
    b.U16(g);
    b.U16(m);
    b.End(ch);
  };
  auto mods = [&b](const char* id, const std::vector<const Zone*>& zones) {
    const size_t ch = b.Begin(id);
    // The count starts at one for the terminal record; a modulator record is 10 bytes.
    size_t n = 1;
    for (const Zone* z : zones) n += z->modulators;
    for (size_t i = 0; i < n * 10; ++i) b.U8(0);
    b.End(ch);
  };
  auto gens = [&b](const char* id, const std::vector<const Zone*>& zones,
                   std::optional<uint32_t> sizeField) {
    const size_t ch = b.Begin(id);
    for (const Zone* z : zones)
      for (const Gen& g : z->gens) {
        b.U16(g.op);
        b.U16(g.amount);
      }
    b.U32(0);
    b.End(ch);
    // The size is overwritten once the chunk is closed. The bytes go back into a new builder at
    // the same offsets, so the positions kept for the enclosing lists still fit.
    if (sizeField) {
      std::vector<uint8_t> bytes = b.Take();
      for (int i = 0; i < 4; ++i)
        bytes[ch + static_cast<size_t>(i)] = static_cast<uint8_t>(*sizeField >> (8 * i));
      b = inst::RiffBuilder();
      b.Bytes(bytes.data(), bytes.size());
    }
  };

  // These point into the font's own zones, which stay unchanged while Build runs. Each list must
  // be filled by its header loop before its bag, modulator and generator chunks are written.
  std::vector<const Zone*> pz, iz;
  c = b.Begin("phdr");
  for (const Preset& p : f.presets) {
    b.Text(p.name, 20);
    b.U16(p.program);
    b.U16(p.bank);
    // The zones are added after the record is written, so the size here is the index of this
    // preset's first zone. Presets of 2 and 1 zones get 0 and 2, and the terminal record 3.
    b.U16(p.bagField.value_or(static_cast<uint16_t>(pz.size())));
    b.U32(0);
    b.U32(0);
    b.U32(0);
    for (const Zone& z : p.zones) pz.push_back(&z);
  }
  b.Text("EOP", 20);
  b.U16(0);
  b.U16(0);
  b.U16(f.eopBagField.value_or(static_cast<uint16_t>(pz.size())));
  b.U32(0);
  b.U32(0);
  b.U32(0);
  b.End(c);
  bags("pbag", pz);
  mods("pmod", pz);
  gens("pgen", pz, f.pgenSizeField);
  c = b.Begin("inst");
  for (const Instrument& in : f.instruments) {
    b.Text(in.name, 20);
    b.U16(static_cast<uint16_t>(iz.size()));
    for (const Zone& z : in.zones) iz.push_back(&z);
  }
  b.Text("EOI", 20);
  b.U16(static_cast<uint16_t>(iz.size()));
  b.End(c);
  bags("ibag", iz);
  mods("imod", iz);
  gens("igen", iz, std::nullopt);
  c = b.Begin("shdr");
  for (size_t i = 0; i < f.samples.size(); ++i) {
    const Sample& s = f.samples[i];
    const uint32_t start = s.startField.value_or(starts[i]), end = s.endField.value_or(ends[i]);
    // Version 2 headers hold loop points counted from the start of all sample data: a loop from 10
    // in a sample at 446 is written as 456. Version 3 keeps them relative.
    const uint32_t base = f.major == 3 ? 0 : start;
    b.Text(s.name, 20);
    b.U32(start);
    b.U32(end);
    b.U32(base + s.loopStart);
    b.U32(base + s.loopEnd);
    b.U32(s.rate);
    b.U8(s.pitch);
    b.I8(s.correction);
    b.U16(s.link);
    b.U16(s.type);
  }
  b.Text("EOS", 20);
  for (int i = 0; i < 5; ++i) b.U32(0);
  b.U16(0);
  b.U16(0);
  b.U16(0);
  b.End(c);
  b.End(pdta);
  b.End(riff);
  return b.Take();
}

}  // namespace sf2test
