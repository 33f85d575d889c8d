/*
 * Turns the bytes of a SoundFont file into presets, instruments and samples. The walk over the
 * RIFF chunks takes the version and texts from INFO and the place of the sample data from sdta,
 * then reads the pdta tables as runs of fixed-size records. A preset or instrument record points
 * at bags, and a bag at generators and modulators; a range ends where the next record's begins, so
 * record order matters. Faults that stop the reading go to errors, milder damage to notes, and a
 * broken zone list is marked on its own preset or instrument.
 */
#include "authoring/sf2_hydra.h"

#include <array>

#include "authoring/bytes.h"

namespace authoring::sf2 {
namespace {

// The position in this table is the operator number, so adding or dropping an entry renames the
// ones behind it: instrument must stay at 41 and sampleID at 53. The empty strings hold the places
// of unused operators.
constexpr std::array<const char*, kOpCount> kNames = {
    "startAddrsOffset",
    "endAddrsOffset",
    "startloopAddrsOffset",
    "endloopAddrsOffset",
    "startAddrsCoarseOffset",
    "modLfoToPitch",
    "vibLfoToPitch",
    "modEnvToPitch",
    "initialFilterFc",
    "initialFilterQ",
    "modLfoToFilterFc",
    "modEnvToFilterFc",
    "endAddrsCoarseOffset",
    "modLfoToVolume",
    "",
    "chorusEffectsSend",
    "reverbEffectsSend",
    "pan",
    "",
    "",
    "",
    "delayModLFO",
    "freqModLFO",
    "delayVibLFO",
    "freqVibLFO",
    "delayModEnv",
    "attackModEnv",
    "holdModEnv",
    "decayModEnv",
    "sustainModEnv",
    "releaseModEnv",
    "keynumToModEnvHold",
    "keynumToModEnvDecay",
    "delayVolEnv",
    "attackVolEnv",
    "holdVolEnv",
    "decayVolEnv",
    "sustainVolEnv",
    "releaseVolEnv",
    "keynumToVolEnvHold",
    "keynumToVolEnvDecay",
    "instrument",
    "",
    "keyRange",
    "velRange",
    "startloopAddrsCoarseOffset",
    "keynum",
    "velocity",
    "initialAttenuation",
    "",
    "endloopAddrsCoarseOffset",
    "coarseTune",
    "fineTune",
    "sampleID",
    "sampleModes",
    "",
    "scaleTuning",
    "exclusiveClass",
    "overridingRootKey",
    "",
    "",
};

// `at` is the file offset of the first record, and record i begins i record sizes after it. A
// missing chunk leaves the count at 0.
struct Records {
  size_t at = 0, count = 0;
  bool found = false;
  bool cut = false;  // by the end of the file: its last records, the terminal one too, are gone
};

// A hydra chunk as whole records. A size that is not a whole number of them is a damaged file;
// a chunk cut by the end of the file keeps its whole records.
Records Table(const std::vector<Chunk>& chunks, const char* id, size_t size, size_t least,
              Hydra& h) {
  // Faults are added to h rather than returned, so the caller can go through the tables and report
  // several damaged ones together. Only the first chunk with the id is used.
  Records t;
  for (const Chunk& c : chunks) {
    if (c.id != id) continue;
    t.found = true;
    t.at = c.body;
    // The division drops a partial record at the end: 100 bytes of 46-byte sample headers give 2
    // records, and the last 8 bytes are not read.
    t.count = c.size / size;
    if (c.cut) {
      t.cut = true;
      h.notes.push_back(std::string("its ") + id + " chunk is cut short by the end of the file: " +
                        std::to_string(t.count) + " whole records kept");
    } else if (c.size % size != 0) {
      h.errors.push_back(std::string("its ") + id + " chunk of " + std::to_string(c.size) +
                         " bytes is not a whole number of " + std::to_string(size) +
                         "-byte records");
    }
    break;
  }
  // The minimum holds for a cut chunk too: with a minimum of 1, one cut inside its first record is
  // an error and not just a note.
  if (!t.found)
    h.errors.push_back(std::string("it has no ") + id + " chunk");
  else if (t.count < least)
    h.errors.push_back(std::string("its ") + id + " chunk has " + std::to_string(t.count) +
                       " records, fewer than " + std::to_string(least));
  return t;
}

// The zones from bag `first` up to bag `end` of a preset or an instrument.
std::string ReadZones(const ByteReader& r, const Records& bags, const Records& gens,
                      const Records& mods, size_t first, size_t end, uint16_t terminal,
                      std::vector<Zone>& zones) {
  // Equal ends are valid and give no zones.
  if (first > end)
    return "its zone list begins after it ends (bag " + std::to_string(first) + " to " +
           std::to_string(end) + ")";
  // Bag `end` must itself exist, because the last zone's generators and modulators stop where that
  // bag's begin. With 5 bag records the highest end allowed is 4.
  if (end >= bags.count)
    return "its zones reach bag " + std::to_string(end) + " of " + std::to_string(bags.count) +
           " records";
  for (size_t z = first; z < end; ++z) {
    // A bag holds a generator index at byte 0 and a modulator index at byte 2. If bag z says 3 and
    // bag z + 1 says 7, the zone has generators 3 to 6.
    const size_t g0 = r.U16(bags.at + z * kBag), g1 = r.U16(bags.at + (z + 1) * kBag);
    const size_t m0 = r.U16(bags.at + z * kBag + 2), m1 = r.U16(bags.at + (z + 1) * kBag + 2);
    const std::string which = "zone " + std::to_string(z - first + 1);
    // g1 is one past the last generator, so it may equal the record count. On a bad zone the ones
    // before it stay in `zones`, and the returned text becomes the owner's error.
    if (g0 > g1 || g1 > gens.count)
      return which + ": its generators " + std::to_string(g0) + " to " + std::to_string(g1) +
             " lie outside the " + std::to_string(gens.count) + " records";
    if (m0 > m1 || m1 > mods.count)
      return which + ": its modulators " + std::to_string(m0) + " to " + std::to_string(m1) +
             " lie outside the " + std::to_string(mods.count) + " records";
    Zone zone;
    // Only the number of modulators is kept; their records are not read.
    zone.modulators = static_cast<uint32_t>(m1 - m0);
    for (size_t g = g0; g < g1; ++g) {
      const Gen gen{r.U16(gens.at + g * kGen), r.U16(gens.at + g * kGen + 2)};
      zone.gens.push_back(gen);
      if (gen.op == terminal) break;  // what follows the terminal generator is ignored
    }
    zones.push_back(std::move(zone));
  }
  return "";
}

// Tests each offset from 12, just behind the RIFF header, because the chunk sizes have already
// failed to lead here. 0 can mean "not found", as no match is looked for below 12.
size_t FindPdta(const ByteReader& r) {
  for (size_t at = 12; r.Has(at, 12); ++at)
    if (r.Id(at) == "LIST" && r.Id(at + 8) == "pdta") return at;
  return 0;
}

}  // namespace

const char* OpName(uint16_t op) {
  // An operator past the table, which a file can hold, gets the same answer as an unused one.
  return op < kOpCount ? kNames[op] : "";
}

Hydra ReadHydra(std::span<const uint8_t> bytes) {
  return ReadHydra(ByteReader(bytes));
}

Hydra ReadHydra(const ByteReader& r) {
  Hydra h;
  if (!r.Has(0, 12) || r.Id(0) != "RIFF" || r.Id(8) != "sfbk") {
    h.errors.push_back("not a SoundFont (no RIFF sfbk header)");
    return h;
  }
  size_t end = r.Size();
  // The RIFF size leaves out the 8 bytes of its own id and size field. It is widened before the
  // addition, so with a 64-bit size_t a stored 0xFFFFFFFF does not wrap round to 7.
  const size_t riffEnd = size_t{r.U32(4)} + 8;
  if (riffEnd < end) {
    // Bytes after the RIFF chunk are kept out of the walk above, while a file shorter than its
    // header says is still read up to its real end.
    end = riffEnd;
  } else if (riffEnd > end) {
    h.notes.push_back("it ends " + std::to_string(riffEnd - end) +
                      " bytes before its RIFF header says");
  }
  const Chunk* info = nullptr;
  const Chunk* sdta = nullptr;
  const Chunk* pdta = nullptr;
  // The three pointers above point into this vector, so it must stay alive and unchanged until the
  // tables are read.
  const std::vector<Chunk> top = Chunks(r, 12, end);
  for (const Chunk& c : top) {
    // A list opens with a four-byte type, so a smaller one has none to read. Where a type comes
    // twice, the first list is used.
    if (c.id != "LIST" || c.size < 4) continue;
    const std::string_view type = r.Id(c.body);
    if (type == "INFO" && info == nullptr) info = &c;
    if (type == "sdta" && sdta == nullptr) sdta = &c;
    if (type == "pdta" && pdta == nullptr) pdta = &c;
  }
  // A damaged size before the hydra hides it from the walk: look for its list header.
  Chunk found;
  if (pdta == nullptr) {
    if (const size_t at = FindPdta(r); at != 0) {
      found.id = "LIST";
      found.body = at + 8;
      // This size may itself be damaged, so it is held to the bytes that remain. `found` is
      // declared outside the block because pdta goes on pointing at it.
      found.size = std::min<size_t>(r.U32(at + 4), r.Size() - found.body);
      pdta = &found;
      h.notes.push_back("its chunk sizes do not lead to the preset data; found it at offset " +
                        std::to_string(at));
    }
  }

  if (info == nullptr) {
    h.errors.push_back("it has no INFO list");
  } else {
    bool haveVersion = false;
    for (const Chunk& c : Chunks(r, info->body + 4, info->body + info->size)) {
      if (c.id == "ifil") {
        if (c.size != 4) {
          h.errors.push_back("its ifil chunk is " + std::to_string(c.size) + " bytes, not 4");
          continue;
        }
        h.major = r.U16(c.body);
        h.minor = r.U16(c.body + 2);
        haveVersion = true;
      } else if (c.id == "INAM") {
        h.name = r.Text(c.body, c.size);
      } else if (c.id == "ISFT") {
        h.software = r.Text(c.body, c.size);
      } else if (c.id == "ICMT") {
        h.comment = r.Text(c.body, c.size);
      }
    }
    // An ifil of the wrong size has already put its own error in the list, so the empty test keeps
    // this message for a list with no ifil at all.
    if (!haveVersion && h.errors.empty()) h.errors.push_back("it has no version (ifil) chunk");
    if (haveVersion && h.major != 2 && h.major != 3)
      h.errors.push_back("it is version " + std::to_string(h.major) + "." +
                         std::to_string(h.minor) + ", not 2 or 3");
  }
  if (sdta == nullptr) {
    h.errors.push_back("it has no sample data (sdta) list");
  } else {
    bool smpl = false;
    for (const Chunk& c : Chunks(r, sdta->body + 4, sdta->body + sdta->size)) {
      if (c.id == "smpl" && !smpl) {
        smpl = true;
        // Only the place and length are stored, so the sample data need not be at hand while the
        // structure is read.
        h.smplAt = c.body;
        h.smplBytes = c.size;
        if (c.cut)
          h.notes.push_back("its sample data is cut short at " + std::to_string(c.size) + " bytes");
      } else if (c.id == "sm24") {
        h.sm24 = c.size > 0;
      }
    }
    if (!smpl) h.notes.push_back("it has no smpl chunk: no sample holds any data");
  }
  if (pdta == nullptr) {
    h.errors.push_back("it has no preset data (pdta) list");
    return h;
  }
  // Errors of the three lists are gathered and reported together; the tables are read only when
  // there are none.
  if (!h.errors.empty()) return h;

  const std::vector<Chunk> hydra = Chunks(r, pdta->body + 4, pdta->body + pdta->size);
  // Headers and bags need at least their terminal record, while the modulator and generator tables
  // may be empty.
  const Records phdr = Table(hydra, "phdr", kPhdr, 1, h);
  const Records pbag = Table(hydra, "pbag", kBag, 1, h);
  const Records pmod = Table(hydra, "pmod", kMod, 0, h);
  const Records pgen = Table(hydra, "pgen", kGen, 0, h);
  const Records inst = Table(hydra, "inst", kInst, 1, h);
  const Records ibag = Table(hydra, "ibag", kBag, 1, h);
  const Records imod = Table(hydra, "imod", kMod, 0, h);
  const Records igen = Table(hydra, "igen", kGen, 0, h);
  const Records shdr = Table(hydra, "shdr", kShdr, 1, h);
  if (!h.errors.empty()) return h;

  // The last record is not read as a preset: it supplies the bag where the one before it ends.
  // Comparing i + 1 instead of subtracting from the count keeps a count of 0 from wrapping.
  for (size_t i = 0; i + 1 < phdr.count; ++i) {
    const size_t at = phdr.at + i * kPhdr;
    Preset p;
    p.name = r.Text(at, 20);
    p.program = r.U16(at + 20);
    p.bank = r.U16(at + 22);
    p.error = ReadZones(r, pbag, pgen, pmod, r.U16(at + 24), r.U16(at + kPhdr + 24), kInstrument,
                        p.zones);
    h.presets.push_back(std::move(p));
  }
  for (size_t i = 0; i + 1 < inst.count; ++i) {
    const size_t at = inst.at + i * kInst;
    Instrument in;
    in.name = r.Text(at, 20);
    in.error =
        ReadZones(r, ibag, igen, imod, r.U16(at + 20), r.U16(at + kInst + 20), kSampleId, in.zones);
    // Stored even with an error: an instrument generator names its instrument by index, and
    // leaving one out would shift those after it.
    h.instruments.push_back(std::move(in));
  }
  // Without its terminal record a cut chunk's last record is a sample like the others.
  for (size_t i = 0; i + (shdr.cut ? 0 : 1) < shdr.count; ++i) {
    // Three whole records give two samples in a complete chunk and three in a cut one.
    const size_t at = shdr.at + i * kShdr;
    Sample s;
    s.name = r.Text(at, 20);
    s.start = r.U32(at + 20);
    s.end = r.U32(at + 24);
    s.loopStart = r.U32(at + 28);
    s.loopEnd = r.U32(at + 32);
    s.rate = r.U32(at + 36);
    s.originalPitch = r.U8(at + 40);
    // Read as signed, since the correction goes both ways: a byte of 0xFB is -5.
    s.pitchCorrection = r.I8(at + 41);
    s.link = r.U16(at + 42);
    s.type = r.U16(at + 44);
    h.samples.push_back(std::move(s));
  }
  return h;
}

}  // namespace authoring::sf2
