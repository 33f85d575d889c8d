// WAV: the data through libsndfile, the smpl and inst chunks (root, pitch, loops, key and
// velocity range, gain) read here, as the sample kind writes them.
#include <cmath>

#include "authoring/audio.h"
#include "authoring/bytes.h"
#include "authoring/single.h"
#include "authoring/wav_chunks.h"

namespace authoring {
namespace {

// Turns a WAV file's bytes into a one-preset source. ReadWavChunks collects the raw smpl and inst
// fields plus notes on what it skipped, judging only sizes; ReadWav calls it, decodes the audio,
// and then checks the values against note ranges and the frame count. Each channel becomes a mono
// sample with a region of its own, and settings that cannot be carried over are listed as lost.
constexpr size_t kSmplHead = 36, kSmplLoop = 24, kInstBody = 7;

}  // namespace

// Does not look at the RIFF or WAVE ids, so a caller must check them itself. Input under 12 bytes
// gives the defaults, with neither chunk present.
WavChunks ReadWavChunks(std::span<const uint8_t> bytes) {
  const ByteReader r(bytes);
  WavChunks w;
  if (!r.Has(0, 12)) return w;
  bool trailing = false;
  for (const Chunk& c : Chunks(r, 12, bytes.size(), &trailing)) {
    if (c.id == "smpl") {
      if (c.size < kSmplHead) {
        w.notes.push_back("its smpl chunk is " + std::to_string(c.size) +
                          " bytes, too short: ignored");
        // Skipping here leaves `present` unset, so ReadWav falls back to inst or the caller's
        // root.
        continue;
      }
      w.smpl.present = true;
      w.smpl.unity = r.U32(c.body + 12);
      w.smpl.fraction = r.U32(c.body + 16);
      const uint32_t n = r.U32(c.body + 28);
      // The size check above keeps this subtraction from wrapping. A 60-byte chunk has room for
      // (60 - 36) / 24 = 1 loop, whatever count it states.
      const size_t room = (c.size - kSmplHead) / kSmplLoop;
      if (n > room)
        w.notes.push_back("its smpl chunk counts " + std::to_string(n) + " loops and holds " +
                          std::to_string(room));
      for (size_t i = 0; i < std::min<size_t>(n, room); ++i) {
        const size_t at = c.body + kSmplHead + i * kSmplLoop;
        // The values follow the field order of Loop; the record's first four bytes are not read.
        w.smpl.loops.push_back(
            {r.U32(at + 4), r.U32(at + 8), r.U32(at + 12), r.U32(at + 16), r.U32(at + 20)});
      }
    } else if (c.id == "inst") {
      if (c.size < kInstBody) {
        w.notes.push_back("its inst chunk is " + std::to_string(c.size) +
                          " bytes, too short: ignored");
        continue;
      }
      w.inst.present = true;
      w.inst.unity = r.U8(c.body);
      // Fine tune and gain are signed bytes, so 0xFF reads as -1; the notes and ranges are
      // unsigned, and ReadWav refuses those past 127.
      w.inst.fineTune = r.I8(c.body + 1);
      w.inst.gain = r.I8(c.body + 2);
      w.inst.lokey = r.U8(c.body + 3);
      w.inst.hikey = r.U8(c.body + 4);
      w.inst.lovel = r.U8(c.body + 5);
      w.inst.hivel = r.U8(c.body + 6);
    }
  }
  if (trailing) w.notes.push_back("bytes after its last chunk ignored");
  return w;
}

std::unique_ptr<Source> ReadWav(const std::string& path, std::span<const uint8_t> bytes,
                                const ReadOptions& options) {
  const ByteReader r(bytes);
  Preset p;
  p.name = Stem(path);
  // A failure drops the half-built preset and the chunk notes; just the reason, prefixed with the
  // path, goes out.
  auto fail = [&](const std::string& why) {
    return FailedSource(path, Format::Wav, path + ": " + why);
  };
  if (!r.Has(0, 12) || (r.Id(0) != "RIFF" && r.Id(0) != "RF64") || r.Id(8) != "WAVE")
    return fail("not a RIFF WAVE file");

  const WavChunks chunks = ReadWavChunks(bytes);
  const WavChunks::Smpl& smpl = chunks.smpl;
  const WavChunks::Inst& ic = chunks.inst;
  const std::vector<std::string>& notes = chunks.notes;

  Audio a;
  if (const std::string why = DecodeAudio(bytes, a); !why.empty()) return fail(why);
  if (a.FrameCount() == 0) return fail("has no sample frames");

  // The pitch: the recorded key is the unity note plus the smpl fraction. The inst chunk's fine
  // tune says the same in whole cents for readers without the fraction (the sample kind writes
  // both), so it counts only where the fraction is 0.
  int root = options.root;
  double tune = 0;
  // Checked even when smpl supplies the root, so a bad inst note refuses the file either way.
  if (ic.present && ic.unity > 127)
    return fail("its inst unity note " + std::to_string(ic.unity) + " is past 127");
  if (smpl.present) {
    if (smpl.unity > 127)
      return fail("its smpl unity note " + std::to_string(smpl.unity) + " is past 127");
    root = static_cast<int>(smpl.unity);
    // The fraction counts 1/2^32 of a semitone above the unity note, so playback is tuned down by
    // it: 0x80000000 is half a semitone, giving -50 cents.
    tune = -100.0 * smpl.fraction / 4294967296.0;
  } else if (ic.present) {
    root = ic.unity;
  }
  // The root can thus come from smpl while the tune comes from inst.
  if (ic.present && (!smpl.present || smpl.fraction == 0)) tune = ic.fineTune;

  inst::Instrument& in = p.instrument;
  in.name = p.name;
  const size_t frames = a.FrameCount();
  for (int ch = 0; ch < a.channels; ++ch) {
    inst::Sample s;
    s.name = a.channels == 1 ? p.name : p.name + (ch == 0 ? "-L" : "-R");
    s.rate = a.rate;
    s.sourceBits = a.bits;
    s.rootKey = root;
    s.pcm.resize(frames);
    // Frames are interleaved: in stereo, frame 3 of the right channel is element 3 * 2 + 1 = 7.
    for (size_t i = 0; i < frames; ++i)
      s.pcm[i] = a.frames[i * static_cast<size_t>(a.channels) + static_cast<size_t>(ch)];
    if (a.channels == 2) {
      s.side = ch == 0 ? inst::Side::Left : inst::Side::Right;
      // The index of the other half of the pair, which holds because samples are pushed in channel
      // order.
      s.link = 1 - ch;
    }
    s.wave = ch + 1;
    in.samples.push_back(std::move(s));
  }

  inst::LoopMode mode = inst::LoopMode::None;
  if (!smpl.loops.empty()) {
    const WavChunks::Loop& l = smpl.loops.front();
    // The end is the last frame played, so with 100 frames 99 is the highest allowed; loopEnd
    // below is one past it, 100.
    if (l.start > l.end || l.end >= frames)
      return fail("its loop " + std::to_string(l.start) + "-" + std::to_string(l.end) +
                  " lies outside its " + std::to_string(frames) + " frames");
    if (l.type > 2) return fail("its loop has the unknown type " + std::to_string(l.type));
    for (inst::Sample& s : in.samples) {
      s.looped = true;
      s.loopStart = l.start;
      s.loopEnd = l.end + 1;
      s.loopEndFraction = l.fraction / 4294967296.0;
      s.shape = l.type == 1   ? inst::LoopShape::Alternating
                : l.type == 2 ? inst::LoopShape::Backward
                              : inst::LoopShape::Forward;
    }
    mode = inst::LoopMode::Continuous;
    // The region loops without a limit, so a nonzero play count is reported as lost.
    if (l.count != 0)
      p.lost.push_back({-1, "loop 1", "play count", std::to_string(l.count) + " times"});
    // Just the first loop is used; the others are reported, numbered from 2, without a range
    // check.
    for (size_t i = 1; i < smpl.loops.size(); ++i)
      p.lost.push_back(
          {-1, "loop " + std::to_string(i + 1), "loop",
           std::to_string(smpl.loops[i].start) + "-" + std::to_string(smpl.loops[i].end)});
  }
  // Bounding hikey bounds lokey too, since lokey may not exceed it: 60-200 and 72-60 are both
  // refused.
  if (ic.present && (ic.lokey > ic.hikey || ic.hikey > 127))
    return fail("its inst key range " + std::to_string(ic.lokey) + "-" + std::to_string(ic.hikey) +
                " is not a range of keys");
  if (ic.present && (ic.lovel > ic.hivel || ic.hivel > 127))
    return fail("its inst velocity range " + std::to_string(ic.lovel) + "-" +
                std::to_string(ic.hivel) + " is not a range of velocities");

  for (int ch = 0; ch < a.channels; ++ch) {
    inst::Region g;
    g.sample = ch;
    g.rootKey = root;
    g.tune = tune;
    g.loop = mode;
    // Hard left and right, so the two mono regions together give back the stereo image.
    if (a.channels == 2) g.pan = ch == 0 ? -100 : 100;
    // Without an inst chunk the region keeps its own default ranges and gain.
    if (ic.present) {
      g.lokey = ic.lokey;
      g.hikey = ic.hikey;
      g.lovel = ic.lovel;
      g.hivel = ic.hivel;
      g.gainDb = ic.gain;
    }
    in.regions.push_back(g);
  }
  if (!a.exact)
    p.lost.push_back(
        {-1, "sample data", "sample width", std::to_string(a.bits) + "-bit data kept to 16 bits"});
  auto src = std::make_unique<SingleSource>(path, Format::Wav, std::move(p));
  // `notes` refers into `chunks`, not into the preset moved away above, so it is still whole here.
  for (const std::string& n : notes) src->notes.push_back(path + ": " + n);
  return src;
}

}  // namespace authoring
