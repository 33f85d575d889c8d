// SoundFont 2 and 3 presets into the sampler model, as FluidSynth plays them: the generators of
// SoundFont 2.04 with its defaults, global zones at both levels, preset values added to the
// instrument's, ranges intersected, and the sample data cut by the address offsets.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "authoring/audio.h"
#include "authoring/patch_origin.h"
#include "authoring/sf2_hydra.h"
#include "authoring/single.h"
#include "instrument/pcm_bytes.h"

namespace authoring {
namespace {

using namespace sf2;

// SoundFont 2.04 section 8.1.3: each generator's default, and the range a value is held to.
struct Limits {
  // The default fills in for a generator no instrument zone sets; lo and hi are inclusive and hold
  // the sum of both levels.
  int def, lo, hi;
};
// The whole range of a signed 16-bit amount, so a generator without a row of its own passes a
// single value unchanged.
constexpr Limits kNone{0, -32768, 32767};
std::array<Limits, kOpCount> MakeLimits() {
  std::array<Limits, kOpCount> t;
  t.fill(kNone);
  t[kModLfoToPitch] = t[kVibLfoToPitch] = t[kModEnvToPitch] = {0, -12000, 12000};
  // The default is also the upper limit: 13500 cents is about 19.9 kHz, a filter that is open.
  // Make treats a lower value as a filter in use.
  t[kInitialFilterFc] = {13500, 1500, 13500};
  t[kInitialFilterQ] = {0, 0, 960};
  t[kModLfoToFilterFc] = t[kModEnvToFilterFc] = {0, -12000, 12000};
  t[kModLfoToVolume] = {0, -960, 960};
  t[kChorusEffectsSend] = t[kReverbEffectsSend] = {0, 0, 1000};
  t[kPan] = {0, -500, 500};
  // -12000 timecents is 2^-10 s, about 1 ms, the shortest time these fields give.
  t[kDelayModLfo] = t[kDelayVibLfo] = t[kDelayModEnv] = t[kDelayVolEnv] = {-12000, -12000, 5000};
  t[kFreqModLfo] = t[kFreqVibLfo] = {0, -16000, 4500};
  t[kAttackModEnv] = t[kAttackVolEnv] = {-12000, -12000, 8000};
  t[kHoldModEnv] = t[kHoldVolEnv] = {-12000, -12000, 5000};
  t[kDecayModEnv] = t[kDecayVolEnv] = {-12000, -12000, 8000};
  t[kReleaseModEnv] = t[kReleaseVolEnv] = {-12000, -12000, 8000};
  t[kSustainModEnv] = {0, 0, 1000};
  t[kSustainVolEnv] = {0, 0, 1440};
  t[kKeynumToModEnvHold] = t[kKeynumToModEnvDecay] = {0, -1200, 1200};
  t[kKeynumToVolEnvHold] = t[kKeynumToVolEnvDecay] = {0, -1200, 1200};
  // -1 stands for "not set", which no key or velocity can be.
  t[kKeynum] = t[kVelocity] = {-1, -1, 127};
  t[kInitialAttenuation] = {0, 0, 1440};
  t[kCoarseTune] = {0, -120, 120};
  t[kFineTune] = {0, -99, 99};
  t[kSampleModes] = {0, 0, 3};
  t[kScaleTuning] = {100, 0, 1200};
  t[kExclusiveClass] = {0, 0, 127};
  t[kOverridingRootKey] = {-1, -1, 127};
  return t;
}
const std::array<Limits, kOpCount> kLimits = MakeLimits();

// Not valid at preset level (section 8.1.2): a preset zone's value is ignored.
bool InstrumentOnly(uint16_t op) {
  // Level::Apply still stores these for a preset zone; Make is what leaves them out of the sum. A
  // new caller that adds the two levels needs the same test.
  switch (op) {
    case kStartAddrsOffset:
    case kEndAddrsOffset:
    case kStartloopAddrsOffset:
    case kEndloopAddrsOffset:
    case kStartAddrsCoarseOffset:
    case kEndAddrsCoarseOffset:
    case kStartloopAddrsCoarseOffset:
    case kEndloopAddrsCoarseOffset:
    case kKeynum:
    case kVelocity:
    case kSampleModes:
    case kExclusiveClass:
    case kOverridingRootKey:
      return true;
    default:
      return false;
  }
}

// Both ends are inclusive, and the default covers every key or velocity, so a zone without a range
// limits nothing.
struct Range {
  int lo = 0, hi = 127;
};
// Ranges that do not meet give lo above hi, which Make tests for: 0 to 59 with 60 to 127 gives 60
// to 59.
Range Intersect(Range a, Range b) {
  return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}
Range RangeOf(uint16_t amount) {
  // The low byte is the lower end: 0x7F3C is 60 to 127. A byte can be as high as 255; Make drops
  // or trims what lies above 127.
  return {amount & 0xFF, amount >> 8};
}

// One level's generators: a local zone over its global zone.
struct Level {
  // Zeros suit the preset level, where a value is an amount to add. The instrument level must be
  // filled with the defaults from kLimits before its first zone is applied.
  std::array<int, kOpCount> v{};
  std::bitset<kOpCount> set;
  Range keys, vels;
  void Apply(const Zone& z) {
    for (const Gen& g : z.gens) {
      if (g.op == kKeyRange) {
        // Replaces the global zone's range instead of narrowing it; intersection happens between
        // the two levels alone.
        keys = RangeOf(g.amount);
      } else if (g.op == kVelRange) {
        vels = RangeOf(g.amount);
      } else if (g.op < kOpCount && g.op != kInstrument && g.op != kSampleId) {
        // Amounts are signed here: 0xFF9C is -100. The test above keeps unknown operators out of
        // the array, and the instrument and sample indices, which are no amounts, out of the
        // values.
        v[g.op] = static_cast<int16_t>(g.amount);
        set.set(g.op);
      }
    }
  }
};

int Terminal(const Zone& z, uint16_t op) {
  // Looks at the last generator alone, so an index placed earlier in the zone does not count. -1
  // marks a zone without it, which the callers treat as global or ignore.
  return !z.gens.empty() && z.gens.back().op == op ? z.gens.back().amount : -1;
}

double Seconds(int timecents) {
  // Timecents are 1200 to a doubling from one second: 1200 is 2 s, -1200 is 0.5 s.
  return std::pow(2.0, timecents / 1200.0);
}
double Hz(int absCents) {
  // Zero cents is MIDI key 0, 8.176 Hz; an LFO at the default of 0 runs at that rate.
  return 8.176 * std::pow(2.0, absCents / 1200.0);
}
std::string Quote(const std::string& s) {
  return "\"" + s + "\"";
}

// Reads the font's structure once in the constructor and builds presets on request. The builds are
// const and change nothing but the cache of decoded samples, which cacheMu_ and each entry's own
// mutex guard.
class SoundFontSource : public Source {
 public:
  // The bytes are all held, so the gap stays empty and file_ stays null; FileBytes then never
  // reaches for the file.
  SoundFontSource(const std::string& file, std::vector<uint8_t> bytes) : held_(std::move(bytes)) {
    path = file;
    h_ = ReadHydra(held_);
    List();
  }
  SoundFontSource(const std::string& file, std::unique_ptr<RandomAccess> f) : file_(std::move(f)) {
    path = file;
    if (const std::string why = HoldStructure(); !why.empty()) {
      errors.push_back(path + ": " + why);
      return;
    }
    // The reader is told of the gap so that it can be addressed by file offsets and can note any
    // read that falls inside it.
    const ByteReader r(held_, gapAt_, gapSize_);
    h_ = ReadHydra(r);
    // A damaged structure that leads into the sample data: read the file whole, as it is
    // read from memory.
    if (r.TouchedGap()) {
      held_.resize(file_->Size());
      if (const std::string why = file_->ReadAt(0, held_.size(), held_.data()); !why.empty()) {
        errors.push_back(path + ": " + why);
        return;
      }
      // From here on held_ has no hole. The gap must be cleared, or FileBytes would shift offsets
      // past it by bytes that are now present.
      gapAt_ = gapSize_ = 0;
      h_ = ReadHydra(held_);
    }
    List();
  }

  // Both go through Make, so a layout has the same regions and errors about structure, but its
  // samples carry no frames.
  authoring::Preset Build(size_t index) const override { return Make(index, true); }
  authoring::Preset BuildLayout(size_t index) const override { return Make(index, false); }

 private:
  void List() {
    format = h_.major == 3 ? Format::Sf3 : Format::Sf2;
    for (const std::string& e : h_.errors) errors.push_back(path + ": " + e);
    for (const std::string& n : h_.notes) notes.push_back(path + ": " + n);
    // A font with errors lists no presets, so nothing can be built from a structure that was not
    // read in full.
    if (!errors.empty()) return;
    patchFields_ = ReadPatchNote(h_.software, h_.comment);
    std::map<std::pair<int, int>, std::string> first;
    for (const sf2::Preset& p : h_.presets) {
      presets.push_back({p.bank, p.program, p.name});
      // emplace leaves an existing entry alone, so a third preset with the same bank and program
      // is still reported against the first.
      const auto [it, fresh] = first.emplace(std::make_pair(p.bank, p.program), p.name);
      if (!fresh)
        notes.push_back(path + ": presets " + Quote(it->second) + " and " + Quote(p.name) +
                        " are both bank " + std::to_string(p.bank) + " program " +
                        std::to_string(p.program) + "; FluidSynth plays the first");
    }
  }

  // The file but for the smpl chunk's body, which the presets read as they need it.
  std::string HoldStructure();
  // The file's bytes [at, at + n): a view of those held, or of `scratch` read from the file.
  std::string FileBytes(size_t at, size_t n, std::vector<uint8_t>& scratch,
                        std::span<const uint8_t>& out) const;
  authoring::Preset Make(size_t index, bool data) const;

  // On failure `sample` is -1 and `why` holds the reason, worded to follow the zone's name in an
  // error.
  struct Built {
    int sample;  // index into the instrument's samples
    std::string why;
  };
  // A compressed sample, decoded once for every preset that plays it.
  struct Decoded {
    // Held for the whole decoding, so a second thread that wants the same sample waits for the
    // result instead of decoding it again.
    std::mutex mu;
    bool done = false;
    std::vector<int16_t> pcm;
    std::string why;
  };
  std::shared_ptr<const Decoded> Decode(size_t s) const;
  // What one preset's build has made so far.
  struct Made {
    // Keyed by header record, first frame, end frame, loop start and loop end: zones that cut one
    // header differently get separate samples.
    std::map<std::tuple<size_t, int64_t, int64_t, int64_t, int64_t>, int> samples;
    // Runs parallel to the instrument's samples; whatever adds a sample must add here too, as the
    // stereo and patch field steps index both alike.
    std::vector<size_t> origin;  // the shdr record of each sample made
    // Holds a reference for the length of the build, so a sample that the shared cache dropped is
    // not decoded twice for one preset.
    std::map<size_t, std::shared_ptr<const Decoded>> decoded;
  };
  // The data of shdr record `s` cut by the zone's offsets, as a sample of `in`.
  Built TakeSample(size_t s, const std::array<int, kOpCount>& v, bool looped, bool data,
                   inst::Instrument& in, Made& made) const;

  std::unique_ptr<RandomAccess> file_;
  std::vector<uint8_t> held_;       // the file, without the gap
  size_t gapAt_ = 0, gapSize_ = 0;  // the bytes of the file not held
  Hydra h_;
  std::map<size_t, PatchFields> patchFields_;  // of a font made from patches, by sample header
  // Guards cache_ and cachedFrames_, not the decoded data, which has a mutex per sample.
  mutable std::mutex cacheMu_;
  mutable std::map<size_t, std::shared_ptr<Decoded>> cache_;
  mutable size_t cachedFrames_ = 0;
};

std::string SoundFontSource::HoldStructure() {
  const uint64_t size = file_->Size();
  // The smpl chunk of the first sdta list, by the chunk headers; whatever is not as expected
  // leaves the gap empty and the file is held whole.
  uint8_t head[12];
  // Offset 12 is past the RIFF header's id, size and form type. The 64-bit sums keep a large chunk
  // size from wrapping round and sending the walk backwards.
  for (uint64_t at = 12; at + 12 <= size;) {
    if (std::string why = file_->ReadAt(at, 12, head); !why.empty()) return why;
    const ByteReader r(head);
    const uint64_t end = at + 8 + r.U32(4);
    if (r.Id(0) == "LIST" && r.Id(8) == "sdta") {
      for (uint64_t c = at + 12; c + 8 <= std::min(end, size);) {
        if (std::string why = file_->ReadAt(c, 8, head); !why.empty()) return why;
        const ByteReader h(std::span<const uint8_t>(head, 8));
        if (h.Id(0) == "smpl") {
          gapAt_ = static_cast<size_t>(c + 8);
          // Held to the end of the file, so a chunk size that claims too much cannot make the gap
          // longer than the bytes that exist.
          gapSize_ = static_cast<size_t>(std::min<uint64_t>(h.U32(4), size - gapAt_));
          break;
        }
        c += 8 + h.U32(4) + (h.U32(4) & 1);
      }
      break;
    }
    // Chunks start at even offsets, the pad byte not counted in the size: a chunk at 12 with 5
    // bytes of body ends at 25, and the next starts at 26.
    at = end + (end & 1);
  }
  // With a gap of 600 bytes at offset 100 in a file of 1000, 400 bytes are held: the first 100,
  // then those from file offset 700 on, placed at index 100.
  held_.resize(static_cast<size_t>(size) - gapSize_);
  if (std::string why = file_->ReadAt(0, std::min<size_t>(gapAt_, held_.size()), held_.data());
      !why.empty())
    return why;
  if (gapSize_ > 0)
    return file_->ReadAt(gapAt_ + gapSize_, held_.size() - gapAt_, held_.data() + gapAt_);
  return "";
}

std::string SoundFontSource::FileBytes(size_t at, size_t n, std::vector<uint8_t>& scratch,
                                       std::span<const uint8_t>& out) const {
  // Also the path for a font given as bytes, which has no file_ to read. The caller must have
  // checked that the range lies within the file, as subspan does not.
  if (gapSize_ == 0 || at + n <= gapAt_) {
    out = std::span<const uint8_t>(held_).subspan(at, n);
    return "";
  }
  // Past the gap the held index is the file offset less the gap: with a gap of 600 bytes at 100,
  // file offset 750 is index 150.
  if (at >= gapAt_ + gapSize_) {
    out = std::span<const uint8_t>(held_).subspan(at - gapSize_, n);
    return "";
  }
  // Taken for a range that touches the gap, even in part. `out` then views `scratch`, so the
  // caller must keep `scratch` alive and unchanged while it uses `out`.
  scratch.resize(n);
  if (std::string why = file_->ReadAt(at, n, scratch.data()); !why.empty()) return why;
  out = scratch;
  return "";
}

// Decoded samples are kept up to this many frames in all (a GiB); past it each preset decodes
// its own.
constexpr size_t kCacheFrames = size_t{1} << 29;

std::shared_ptr<const SoundFontSource::Decoded> SoundFontSource::Decode(size_t s) const {
  std::shared_ptr<Decoded> d;
  {
    // Held just long enough to find or make the slot. It is released before d->mu is taken, so
    // other samples can be looked up and decoded meanwhile.
    const std::lock_guard<std::mutex> lock(cacheMu_);
    std::shared_ptr<Decoded>& slot = cache_[s];
    if (!slot) slot = std::make_shared<Decoded>();
    d = slot;
  }
  const std::lock_guard<std::mutex> lock(d->mu);
  if (d->done) return d;
  const sf2::Sample& sh = h_.samples[s];
  Audio a;
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> stream;
  // For a compressed sample the header's start and end are byte offsets into the sample data, not
  // frames.
  d->why = FileBytes(h_.smplAt + sh.start, sh.end - sh.start, scratch, stream);
  if (d->why.empty()) d->why = DecodeVorbis(stream, a);
  if (d->why.empty() && a.channels != 1)
    d->why = "decodes to " + std::to_string(a.channels) + " channels";
  if (d->why.empty()) d->pcm = std::move(a.frames);
  // Set after a failure too: the reason stays in `why`, and later presets get it without another
  // attempt.
  d->done = true;
  // Here cacheMu_ is taken while d->mu is held. That cannot deadlock, because no path waits for a
  // d->mu while holding cacheMu_.
  const std::lock_guard<std::mutex> lock2(cacheMu_);
  cachedFrames_ += d->pcm.size();
  if (cachedFrames_ > kCacheFrames) {
    // Drops this sample from the cache alone; the returned pointer keeps the data alive for the
    // caller. A later request makes a new slot and decodes again.
    cache_.erase(s);
    cachedFrames_ -= d->pcm.size();
  }
  return d;
}

// Checks the header and the cut, then returns a sample this build already has or appends a new
// one. `in` and `made` change on success, and made.decoded may also gain an entry on failure.
SoundFontSource::Built SoundFontSource::TakeSample(size_t s, const std::array<int, kOpCount>& v,
                                                   bool looped, bool data, inst::Instrument& in,
                                                   Made& made) const {
  if (s >= h_.samples.size())
    return {-1, "its sample " + std::to_string(s) + " is past the " +
                    std::to_string(h_.samples.size()) + " sample headers"};
  const sf2::Sample& sh = h_.samples[s];
  const std::string what = "its sample " + Quote(sh.name);
  if (sh.type & kRomSample)
    return {-1, what + " lies in a sound ROM, which this file does not hold"};
  if (sh.rate == 0) return {-1, what + " has no sample rate"};
  // The compression bit counts in a version 3 font alone; in any other the data is read as plain
  // PCM.
  const bool vorbis = h_.major == 3 && (sh.type & kOggVorbis) != 0;

  // The sample's own data and loop, loop points relative to its start.
  const std::vector<int16_t>* pcm = nullptr;
  int64_t loopS = 0, loopE = 0;
  if (vorbis) {
    if (sh.start >= sh.end || sh.end > h_.smplBytes)
      return {-1, what + " (bytes " + std::to_string(sh.start) + " to " + std::to_string(sh.end) +
                      ") lies outside the " + std::to_string(h_.smplBytes) +
                      " bytes of sample data"};
    // Decoding is needed even when no data is asked for, since the frame count that the offsets
    // are checked against is known only afterwards.
    auto it = made.decoded.find(s);
    if (it == made.decoded.end()) it = made.decoded.emplace(s, Decode(s)).first;
    if (!it->second->why.empty()) return {-1, what + ": " + it->second->why};
    pcm = &it->second->pcm;
    // Used as they stand, because in a compressed sample the loop points already count from its
    // first frame.
    loopS = sh.loopStart;
    loopE = sh.loopEnd;
  } else {
    const size_t frames = h_.smplBytes / 2;
    if (sh.start >= sh.end || sh.end > frames)
      return {-1, what + " (frames " + std::to_string(sh.start) + " to " + std::to_string(sh.end) +
                      ") lies outside the " + std::to_string(frames) + " frames of sample data"};
    // A plain sample's loop points count from the start of all sample data: a start of 1000 and a
    // loop start of 1200 give 200. Signed 64-bit values let a loop that begins before the sample
    // come out negative and be caught below.
    loopS = int64_t{sh.loopStart} - sh.start;
    loopE = int64_t{sh.loopEnd} - sh.start;
  }
  const int64_t len = vorbis ? static_cast<int64_t>(pcm->size()) : int64_t{sh.end} - sh.start;
  if (len == 0) return {-1, what + " has no frames"};

  // The coarse offsets count in steps of 32768 frames: coarse 1 with fine 10 starts at frame
  // 32778.
  const int64_t begin = v[kStartAddrsOffset] + int64_t{32768} * v[kStartAddrsCoarseOffset];
  // Offsets from the sample's end, so shortening takes a negative value: a length of 5000 with
  // -200 ends at 4800.
  const int64_t end = len + v[kEndAddrsOffset] + int64_t{32768} * v[kEndAddrsCoarseOffset];
  loopS += v[kStartloopAddrsOffset] + int64_t{32768} * v[kStartloopAddrsCoarseOffset];
  loopE += v[kEndloopAddrsOffset] + int64_t{32768} * v[kEndloopAddrsCoarseOffset];
  if (begin < 0 || begin >= end || end > len)
    return {-1, what + ": its address offsets make frames " + std::to_string(begin) + " to " +
                    std::to_string(end) + " of its " + std::to_string(len)};
  // A zone that does not loop is let through with a bad loop, as it never uses it.
  if (looped && (loopS < begin || loopS >= loopE || loopE > end))
    return {-1, what + ": its loop " + std::to_string(loopS) + " to " + std::to_string(loopE) +
                    " lies outside its " + std::to_string(end - begin) + " frames" +
                    (begin > 0 ? " from frame " + std::to_string(begin) : "")};

  const auto key = std::make_tuple(s, begin, end, loopS, loopE);
  if (auto it = made.samples.find(key); it != made.samples.end()) {
    inst::Sample& m = in.samples[static_cast<size_t>(it->second)];
    // One sample can serve both looping and one-shot regions, so it counts as looped once any of
    // them loops. The regions keep their own loop modes.
    m.looped = m.looped || looped;
    return {it->second, ""};
  }
  inst::Sample m;
  m.name = sh.name.empty() ? "sample" + std::to_string(s) : sh.name;
  // Different cuts of one header share its name, so a later one gets its number in the instrument
  // added: the third sample may become "Piano#3".
  for (const inst::Sample& other : in.samples)
    if (other.name == m.name) m.name += "#" + std::to_string(in.samples.size() + 1);
  m.rate = sh.rate;
  if (data && vorbis) {
    m.pcm.assign(pcm->begin() + begin, pcm->begin() + end);
  } else if (data) {
    // A frame is two bytes: a start of 1000 and a begin of 10 lie 2020 bytes into the sample data.
    const size_t at = h_.smplAt + (size_t{sh.start} + static_cast<size_t>(begin)) * 2;
    const auto frames = static_cast<size_t>(end - begin);
    std::vector<uint8_t> scratch;
    std::span<const uint8_t> raw;
    if (std::string why = FileBytes(at, frames * 2, scratch, raw); !why.empty())
      return {-1, what + ": " + why};
    m.pcm.resize(frames);
    inst::Pcm16FromBytes(raw.data(), m.pcm.data(), frames, 0);
  }
  m.looped = looped;
  // Valid loop points are kept even when this zone does not loop, because a later zone with the
  // same key may turn `looped` on without setting them. They count from the cut: loop start 200
  // with begin 50 is 150.
  if (loopS >= begin && loopS < loopE && loopE <= end) {
    m.loopStart = static_cast<uint32_t>(loopS - begin);
    m.loopEnd = static_cast<uint32_t>(loopE - begin);
  }
  // Records the depth of the source; the frames kept in pcm are 16-bit either way.
  m.sourceBits = h_.sm24 ? 24 : 16;
  m.side = (sh.type & kLeftSample)    ? inst::Side::Left
           : (sh.type & kRightSample) ? inst::Side::Right
                                      : inst::Side::Mono;
  m.wave = static_cast<int>(in.samples.size()) + 1;
  in.samples.push_back(std::move(m));
  made.origin.push_back(s);
  made.samples[key] = static_cast<int>(in.samples.size()) - 1;
  return {static_cast<int>(in.samples.size()) - 1, ""};
}

authoring::Preset SoundFontSource::Make(size_t index, bool data) const {
  // An index past the presets throws std::out_of_range.
  const sf2::Preset& sp = h_.presets.at(index);
  authoring::Preset out;
  out.bank = sp.bank;
  out.program = sp.program;
  out.name = sp.name;
  inst::Instrument& in = out.instrument;
  in.name = sp.name;
  const std::string where = path + ": preset " + Quote(sp.name) + " (bank " +
                            std::to_string(sp.bank) + ", program " + std::to_string(sp.program) +
                            ")";
  if (!sp.error.empty()) {
    out.errors.push_back(where + ": " + sp.error);
    return out;
  }
  Made made;

  // Starts from zeros, not the defaults. The instrument level already holds those, and adding them
  // twice would make a default scale tuning of 100 into 200.
  Level pglobal;
  for (size_t pz = 0; pz < sp.zones.size(); ++pz) {
    const Zone& pzone = sp.zones[pz];
    const int instIndex = Terminal(pzone, kInstrument);
    if (instIndex < 0) {
      if (pz == 0)
        pglobal.Apply(pzone);  // a global zone; a later one without instrument is ignored
      continue;
    }
    const std::string pwhere = where + ", preset zone " + std::to_string(pz + 1);
    if (static_cast<size_t>(instIndex) >= h_.instruments.size()) {
      out.errors.push_back(pwhere + ": its instrument " + std::to_string(instIndex) +
                           " is past the " + std::to_string(h_.instruments.size()) +
                           " instruments");
      continue;
    }
    // A fresh copy for each zone, so one zone's values do not leak into the next.
    Level plocal = pglobal;
    plocal.Apply(pzone);
    const sf2::Instrument& si = h_.instruments[static_cast<size_t>(instIndex)];
    if (!si.error.empty()) {
      out.errors.push_back(pwhere + ", instrument " + Quote(si.name) + ": " + si.error);
      continue;
    }
    Level iglobal;
    // Set before any zone is applied, and anew for each use of an instrument, as iglobal is later
    // overwritten by its global zone.
    for (int i = 0; i < kOpCount; ++i)
      iglobal.v[static_cast<size_t>(i)] = kLimits[static_cast<size_t>(i)].def;
    for (size_t iz = 0; iz < si.zones.size(); ++iz) {
      const Zone& izone = si.zones[iz];
      const int sampleIndex = Terminal(izone, kSampleId);
      if (sampleIndex < 0) {
        // As at preset level, a zone without a sample counts as global in first place alone.
        if (iz == 0) iglobal.Apply(izone);
        continue;
      }
      const std::string zone = "instrument " + Quote(si.name) + " zone " + std::to_string(iz + 1);
      const std::string zwhere = pwhere + ", " + zone;
      Level ilocal = iglobal;
      ilocal.Apply(izone);
      const Range keys = Intersect(plocal.keys, ilocal.keys);
      const Range vels = Intersect(plocal.vels, ilocal.vels);
      if (keys.lo > keys.hi || vels.lo > vels.hi || keys.lo > 127 || vels.lo > 127)
        continue;  // never plays

      // Preset values add to the instrument's; the sum is held to the generator's range.
      std::array<int, kOpCount> v{};
      for (uint16_t op = 0; op < kOpCount; ++op) {
        int x = ilocal.v[op];
        if (!InstrumentOnly(op)) x += plocal.v[op];
        const Limits& l = kLimits[op];
        // Offsets skip the clamp, since holding them to a range would silently move the cut.
        // TakeSample checks them against the sample's length instead.
        const bool offset = op <= kEndloopAddrsOffset || op == kStartAddrsCoarseOffset ||
                            op == kEndAddrsCoarseOffset || op == kStartloopAddrsCoarseOffset ||
                            op == kEndloopAddrsCoarseOffset;
        v[op] = offset ? x : std::clamp(x, l.lo, l.hi);
      }
      const int modes = v[kSampleModes];
      // Modes 0 and 2 both play without a loop.
      const bool looped = modes == 1 || modes == 3;
      // A zone whose sample fails adds an error and no region, and the remaining zones are still
      // built, so one pass reports all such zones.
      const Built b = TakeSample(static_cast<size_t>(sampleIndex), v, looped, data, in, made);
      if (b.sample < 0) {
        out.errors.push_back(zwhere + ": " + b.why);
        continue;
      }
      const sf2::Sample& sh = h_.samples[static_cast<size_t>(sampleIndex)];
      inst::Region r;
      r.sample = b.sample;
      r.lokey = keys.lo;
      r.hikey = std::min(keys.hi, 127);
      r.lovel = vels.lo;
      r.hivel = std::min(vels.hi, 127);
      // The zone's own root key wins, then the header's pitch. A header value above 127 is no key,
      // so middle C, 60, stands in.
      r.rootKey = v[kOverridingRootKey] >= 0 ? v[kOverridingRootKey]
                  : sh.originalPitch <= 127  ? sh.originalPitch
                                             : 60;
      // In cents: a coarse tune of 1, a fine tune of -20 and a correction of 5 make 85.
      r.tune = 100.0 * v[kCoarseTune] + v[kFineTune] + sh.pitchCorrection;
      r.keytrack = v[kScaleTuning];
      r.loop = modes == 1   ? inst::LoopMode::Continuous
               : modes == 3 ? inst::LoopMode::UntilRelease
                            : inst::LoopMode::None;
      // From tenths of a percent to -100 (left) through 100 (right): -250 becomes -50.
      r.pan = v[kPan] / 5.0;
      // FluidSynth scales a zone's attenuation by 0.4, as the EMU8000 and EMU10K did.
      r.gainDb = -0.04 * v[kInitialAttenuation];
      r.env.delay = Seconds(v[kDelayVolEnv]);
      r.env.attack = Seconds(v[kAttackVolEnv]);
      r.env.hold = Seconds(v[kHoldVolEnv]);
      r.env.decay = Seconds(v[kDecayVolEnv]);
      // FluidSynth's envelope reaches its floor of 96 dB at 1000 cB.
      r.env.sustainDb = 0.096 * std::min(v[kSustainVolEnv], 1000);
      r.env.release = Seconds(v[kReleaseVolEnv]);
      if (v[kModLfoToVolume] != 0)
        r.tremolo = {Hz(v[kFreqModLfo]), v[kModLfoToVolume] / 10.0, 0, Seconds(v[kDelayModLfo])};
      // A region has room for one vibrato. The vibrato LFO wins over the modulation LFO, whose
      // pitch depth is then listed among the losses below.
      if (v[kVibLfoToPitch] != 0)
        r.vibrato = {Hz(v[kFreqVibLfo]), double(v[kVibLfoToPitch]), 0, Seconds(v[kDelayVibLfo])};
      else if (v[kModLfoToPitch] != 0)
        r.vibrato = {Hz(v[kFreqModLfo]), double(v[kModLfoToPitch]), 0, Seconds(v[kDelayModLfo])};
      in.regions.push_back(r);
      const int ri = static_cast<int>(in.regions.size()) - 1;

      // What the model cannot hold.
      auto lose = [&](uint16_t op, const std::string& value) {
        out.lost.push_back({ri, zone, OpName(op), value});
      };
      // Compares the summed and clamped value with the default, so a zone that spells out a
      // default, or two levels that cancel out, report no loss.
      auto loseIfSet = [&](uint16_t op, const char* unit) {
        if (v[op] != kLimits[op].def) lose(op, std::to_string(v[op]) + unit);
      };
      if (v[kVibLfoToPitch] != 0 && v[kModLfoToPitch] != 0) loseIfSet(kModLfoToPitch, " cents");
      if (v[kInitialFilterFc] < 13500) loseIfSet(kInitialFilterFc, " cents");
      // Resonance is listed only alongside a lowered cutoff; with the filter at its default it is
      // passed over.
      if (v[kInitialFilterFc] < 13500) loseIfSet(kInitialFilterQ, " cB");
      loseIfSet(kModLfoToFilterFc, " cents");
      loseIfSet(kModEnvToPitch, " cents");
      loseIfSet(kModEnvToFilterFc, " cents");
      // The modulation envelope's times matter only if it drives pitch or filter, so they are not
      // reported for an envelope that drives neither.
      if (v[kModEnvToPitch] != 0 || v[kModEnvToFilterFc] != 0)
        for (uint16_t op : {kDelayModEnv, kAttackModEnv, kHoldModEnv, kDecayModEnv, kSustainModEnv,
                            kReleaseModEnv, kKeynumToModEnvHold, kKeynumToModEnvDecay})
          loseIfSet(op, "");
      loseIfSet(kChorusEffectsSend, " per mille");
      loseIfSet(kReverbEffectsSend, " per mille");
      loseIfSet(kKeynumToVolEnvHold, " timecents per key");
      loseIfSet(kKeynumToVolEnvDecay, " timecents per key");
      loseIfSet(kKeynum, "");
      loseIfSet(kVelocity, "");
      loseIfSet(kExclusiveClass, "");
      if (sh.type & kLinkedSample)
        out.lost.push_back({ri, zone, "sampleType", "linked (a chain of samples)"});
      const uint32_t mods = izone.modulators + pzone.modulators +
                            (iz > 0 ? si.zones[0].modulators : 0) +
                            (pz > 0 ? sp.zones[0].modulators : 0);
      if (mods > 0) out.lost.push_back({ri, zone, "modulators", std::to_string(mods)});
    }
  }
  // Stereo pairs: by the sample headers' links where the two point at each other as left and
  // right; else (FluidR3 leaves every link 0) the left and right samples of two regions that
  // play the same keys and velocities.
  auto opposite = [&in](size_t a, size_t b) {
    const inst::Side x = in.samples[a].side, y = in.samples[b].side;
    return (x == inst::Side::Left && y == inst::Side::Right) ||
           (x == inst::Side::Right && y == inst::Side::Left);
  };
  for (size_t i = 0; i < in.samples.size(); ++i) {
    // Skips samples already paired from the other side, which keeps each sample in at most one
    // pair.
    if (in.samples[i].side == inst::Side::Mono || in.samples[i].link >= 0) continue;
    const sf2::Sample& sh = h_.samples[made.origin[i]];
    // Comparing made.origin[j] with sh.link first also proves the link is a valid index before it
    // looks up that header. With several cuts of one header, the first free one is taken.
    for (size_t j = 0; j < in.samples.size(); ++j)
      if (made.origin[j] == sh.link && h_.samples[sh.link].link == made.origin[i] &&
          opposite(i, j) && in.samples[j].link < 0) {
        in.samples[i].link = static_cast<int>(j);
        in.samples[j].link = static_cast<int>(i);
        break;
      }
  }
  // Runs after the header links, so those take precedence. Starting from left samples alone finds
  // each pair once, and setting both links stops a later region from claiming either half.
  for (const inst::Region& a : in.regions)
    for (const inst::Region& b : in.regions) {
      const auto sa = static_cast<size_t>(a.sample), sb = static_cast<size_t>(b.sample);
      if (in.samples[sa].side != inst::Side::Left || in.samples[sa].link >= 0 ||
          !opposite(sa, sb) || in.samples[sb].link >= 0 || a.lokey != b.lokey ||
          a.hikey != b.hikey || a.lovel != b.lovel || a.hivel != b.hivel)
        continue;
      in.samples[sa].link = static_cast<int>(sb);
      in.samples[sb].link = static_cast<int>(sa);
    }
  // A font made from patches: the fields it noted, and each loop that a patch's export
  // unrolled made the patch's own loop again, where every region that plays the sample loops it
  // (one that plays it through needs the unrolled frames).
  for (size_t i = 0; i < in.samples.size(); ++i) {
    // Pointers into in.regions, valid because no region is added or removed from here on.
    std::vector<inst::Region*> plays;
    bool looped = true;
    for (inst::Region& r : in.regions)
      if (r.sample == static_cast<int>(i)) {
        plays.push_back(&r);
        looped = looped && r.loop != inst::LoopMode::None;
      }
    // A layout build has no frames, so its samples are skipped here and keep the loop and fields
    // the font gives.
    if (plays.empty() || in.samples[i].pcm.empty()) continue;
    const auto it = patchFields_.find(made.origin[i]);
    if (it != patchFields_.end()) RestorePatchFields(it->second, in.samples[i], plays);
    // -1 for both points tells FoldUnrolledLoop that no loop was noted for this sample.
    if (looped)
      FoldUnrolledLoop(in.samples[i], it != patchFields_.end() ? it->second.loopStart : -1,
                       it != patchFields_.end() ? it->second.loopEnd : -1);
  }
  RootSamples(in);
  // Region index -1 marks a loss that concerns the whole instrument instead of one region.
  if (h_.sm24 && !in.samples.empty())
    out.lost.push_back({-1, "sample data", "sm24", "24-bit samples kept to 16 bits"});
  // Added only when nothing else was reported, for example when the key ranges of the preset and
  // its instrument never meet; otherwise the earlier errors already say why no region was made.
  if (in.regions.empty() && out.errors.empty())
    out.errors.push_back(where + ": it plays no sample");
  return out;
}

}  // namespace

std::unique_ptr<Source> ReadSoundFont(const std::string& path, std::vector<uint8_t> bytes) {
  return std::make_unique<SoundFontSource>(path, std::move(bytes));
}

// The source owns the file and keeps it open for its lifetime, since sample data is read from it
// while presets are built.
std::unique_ptr<Source> ReadSoundFont(const std::string& path, std::unique_ptr<RandomAccess> file) {
  return std::make_unique<SoundFontSource>(path, std::move(file));
}

}  // namespace authoring
