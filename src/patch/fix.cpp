/*
 * Turns a damaged patch into a list of pieces: re-encoded headers alternating with stretches
 * copied from the input. It first finds the waveform count whose chain of headers and data fits
 * the file best, then mends decoded copies of the headers in memory. The size fields come last,
 * since they depend on which waveforms were kept and how long each one still is. The finished
 * pieces are read back as if they were a file, so the remaining findings describe the mended
 * image. Copied pieces hold input offsets, so the same input must still be at hand when the output
 * is written.
 */
#include "patch/fix.h"

#include <algorithm>
#include <optional>

namespace patchfile {
namespace {

std::string Num(uint64_t v) {
  return std::to_string(v);
}

// How a chain of waveforms read by one count ends.
enum class Chain {
  Whole,     // every waveform whole, the last one ending the file
  Tailed,    // every waveform whole, bytes after the last
  CutData,   // the last waveform of the count runs past the end of the file
  CutCount,  // the count names more waveforms than the file holds headers for
  Broken,    // a waveform before the last runs past the end: no telling where the rest are
  Empty,     // no waveform at all
};

// Fewer waveforms than the count means the walk stopped early, and the last one tells why. With a
// count of 5 and 3 waveforms found, a third that lies inside the file gives CutCount, and one that
// runs past the end gives Broken.
Chain ChainOf(const Layout& l, uint32_t count) {
  if (l.waves.empty()) return Chain::Empty;
  const bool lastInside = l.waves.back().dataInside;
  if (l.waves.size() < count) return lastInside ? Chain::CutCount : Chain::Broken;
  if (!lastInside) return Chain::CutData;
  return l.chainEnd == l.fileSize ? Chain::Whole : Chain::Tailed;
}

// The layout the file would have with `count` in its patch header.
Layout WithCount(const Layout& l, const ReadAt& read, uint16_t count) {
  // The count is tried without touching the input: the layout is read through a wrapper that lays
  // a re-encoded patch header over whatever the file returns.
  PatchHeader h = l.header;
  h.waveforms = count;
  const auto head = EncodePatchHeader(h);
  return ReadLayout(l.fileSize, [&](uint64_t off, uint8_t* buf, uint32_t n) {
    if (!read(off, buf, n)) return false;
    // Only the overlap with the 129 header bytes is replaced. A read of 20 bytes at offset 120
    // gets its first 9 from the new header and keeps the file's other 11.
    for (uint64_t i = off; i < head.size() && i < off + n; ++i) buf[i - off] = head[i];
    return true;
  });
}

// Headers that follow each other share one piece, and a copied piece at the back forces a new one.
// So the first piece holds 129 + 63 + 47 + 96 = 335 bytes, up to the first waveform's data.
template <size_t N>
void Append(std::vector<Piece>& out, const std::array<uint8_t, N>& a) {
  if (out.empty() || out.back().copied) out.push_back({});
  out.back().bytes.insert(out.back().bytes.end(), a.begin(), a.end());
}

// A size of 0 adds no piece, so the header after an empty waveform joins the bytes of the one
// before it.
void Copy(std::vector<Piece>& out, uint64_t from, uint64_t size) {
  if (size != 0) out.push_back({true, {}, from, size});
}

// Reads the file the pieces make, the copied parts through `read`.
bool ReadPieces(const std::vector<Piece>& pieces, const ReadAt& read, uint64_t off, uint8_t* buf,
                uint32_t n) {
  // The span [begin, end) is where a piece lies in the mended file. On reaching a piece, off is
  // never below begin, because earlier pieces have either been passed over or read to their end.
  uint64_t begin = 0;
  for (const Piece& p : pieces) {
    if (n == 0) break;
    const uint64_t end = begin + p.Size();
    if (off < end) {
      // A read may cross pieces: 100 bytes at offset 300, with a first piece of 335 bytes, take 35
      // from it and 65 from the next.
      const auto m = static_cast<uint32_t>(std::min<uint64_t>(n, end - off));
      if (p.copied) {
        if (!read(p.from + (off - begin), buf, m)) return false;
      } else {
        std::copy_n(p.bytes.begin() + static_cast<std::ptrdiff_t>(off - begin), m, buf);
      }
      off += m;
      buf += m;
      n -= m;
    }
    begin = end;
  }
  // Bytes still wanted here lie past the end of the mended file. The read then fails, though buf
  // may be partly filled.
  return n == 0;
}

}  // namespace

uint64_t Mended::Size() const {
  uint64_t n = 0;
  for (const Piece& p : pieces) n += p.Size();
  return n;
}

Mended MendPatch(const std::vector<uint8_t>& in) {
  return MendPatch(in.size(), [&in](uint64_t off, uint8_t* buf, uint32_t n) {
    // Comparing by subtraction, after off is known to be within the file, avoids the overflow that
    // off + n could have.
    if (off > in.size() || in.size() - off < n) return false;
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(off), n, buf);
    return true;
  });
}

// The input must be the bytes the mending was made from: the copied ranges are used without a
// bounds check.
std::vector<uint8_t> MendedBytes(const Mended& m, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  for (const Piece& p : m.pieces) {
    if (!p.copied) {
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
      continue;
    }
    const auto at = static_cast<std::ptrdiff_t>(p.from);
    out.insert(out.end(), in.begin() + at, in.begin() + at + static_cast<std::ptrdiff_t>(p.size));
  }
  return out;
}

Mended MendPatch(uint64_t fileSize, const ReadAt& read) {
  Mended m;
  // Starting with the whole input as one copied piece makes each early return hand back the file
  // as it was.
  Copy(m.pieces, 0, fileSize);
  const Layout original = ReadLayout(fileSize, read);
  // Nothing is changed then, whatever was found to mend before the patch proved unmendable.
  const auto unmended = [&] {
    m.mends.clear();
    m.left = Validate(original);
    return m;
  };
  if (!original.hasFirstHeaders || (!HasMagic110(original.header) && !HasMagic100(original.header)))
    return unmended();
  const auto add = [&m](const char* code, int wave, std::string what) {
    m.mends.push_back({code, wave, std::move(what)});
  };

  // The count to follow: the one whose chain ends the file, else one whose damage is at the
  // end of the file (a cut-off last waveform, headers missing after whole waveforms).
  PatchHeader ph = original.header;
  InstrumentHeader ih = original.instrument;
  LayerHeader lh = original.layer;
  struct Candidate {
    uint16_t count;
    Layout layout;
    Chain chain;
  };
  // The patch header's count comes first, so it wins when both counts lead to the same kind of
  // chain.
  std::vector<Candidate> candidates{{ph.waveforms, original, ChainOf(original, ph.waveforms)}};
  if (lh.waveforms != ph.waveforms) {
    Layout byLayer = WithCount(original, read, lh.waveforms);
    const Chain c = ChainOf(byLayer, lh.waveforms);
    candidates.push_back({lh.waveforms, std::move(byLayer), c});
  }
  const Candidate* pick = nullptr;
  // The kind of chain is the outer loop, so a better chain from the layer's count beats a worse
  // one from the header's. With three waveforms, a header count of 2 gives Tailed and a layer
  // count of 3 gives Whole, so 3 is followed. Broken and Empty are not listed and leave nothing to
  // pick.
  for (Chain want : {Chain::Whole, Chain::Tailed, Chain::CutData, Chain::CutCount}) {
    for (const Candidate& c : candidates)
      if (!pick && c.chain == want) pick = &c;
  }
  if (!pick) return unmended();
  const Layout& l = pick->layout;
  // Counts are set only where the chain shows them; bytes after whole waveforms may be
  // waveforms the counts leave out, or anything else.
  const bool countsSure = pick->chain != Chain::Tailed;

  // A kept waveform: its header, free to be changed, and the place of its data in the input, which
  // stays fixed.
  struct Part {
    WaveHeader h;
    uint64_t dataAt;
  };
  std::vector<Part> waves;
  for (size_t i = 0; i < l.waves.size(); ++i) {
    const Wave& w = l.waves[i];
    Part p{w.header, w.dataAt};
    if (!w.dataInside) {
      uint64_t there = l.fileSize - w.dataAt;
      // A 16-bit sample takes two bytes, so an odd last byte is left out: 1001 bytes become 1000,
      // and a single byte becomes 0 and falls into the dropped case below.
      if (w.header.modes & kWave16Bit) there &= ~uint64_t{1};
      const int n = static_cast<int>(i + 1);
      if (there == 0) {
        add("data-past-end", n, "its header ends the file, none of its data is there: dropped");
        continue;
      }
      add("data-past-end", n,
          "shortened from " + Num(w.header.size) + " to " + Num(there) +
              " data bytes, what the file holds");
      // Only the size changes here. Loop points that now lie beyond it are cut in the pass over
      // the kept waveforms.
      p.h.size = static_cast<uint32_t>(there);
    }
    waves.push_back(p);
  }
  // The layer header stores its count in one byte, so more than 255 waveforms could not be written
  // back.
  if (waves.empty() || waves.size() > 255) return unmended();
  const auto n = static_cast<uint16_t>(waves.size());
  const bool cut = pick->chain == Chain::CutData || pick->chain == Chain::CutCount;
  if (pick->chain == Chain::CutCount && l.chainEnd < l.fileSize)
    add("header-past-end", static_cast<int>(l.waves.size() + 1),
        "the " + Num(l.fileSize - l.chainEnd) + " bytes of a cut-off wave header dropped");

  if (HasMagic100(ph)) {
    ph.magic = kMagic110;
    add("old-version", 0, "GF1PATCH100 made GF1PATCH110 (the layout is the same)");
  }
  // All 10 bytes are compared, the closing NUL included, so the right text with a stray last byte
  // is rewritten too.
  if (ph.id != TextField<10>(kPatchId)) {
    ph.id = TextField<10>(kPatchId);
    add("bad-id", 0, "the id field set to \"ID#000002\"");
  }
  if (ph.instruments == 0) {
    ph.instruments = 1;
    add("instrument-count", 0, "the instrument count set from 0 to 1");
  }
  if (ih.layers == 0) {
    ih.layers = 1;
    add("layer-count", 0, "the layer count set from 0 to 1");
  }
  // The finding named depends on the cause: a chain cut by the end of the file, a count of 0, or a
  // plain mismatch.
  if (countsSure && ph.waveforms != n) {
    add(cut                 ? "header-past-end"
        : ph.waveforms == 0 ? "no-waveforms"
                            : "wave-count",
        0, "the header's waveform count set from " + Num(ph.waveforms) + " to " + Num(n));
    ph.waveforms = n;
  }
  if (countsSure && lh.waveforms != n) {
    add("wave-count", 0,
        "the layer's waveform count set from " + Num(lh.waveforms) + " to " + Num(n));
    lh.waveforms = static_cast<uint8_t>(n);
  }

  for (size_t i = 0; i < waves.size(); ++i) {
    WaveHeader& w = waves[i].h;
    const int no = static_cast<int>(i + 1);
    // Order is restored before the cut below, which relies on the low nibble belonging to the
    // start and the high one to the end. Swapping the nibbles turns 0x3A into 0xA3.
    if (w.loopStart > w.loopEnd) {
      add("loop-order", no,
          "loop " + Num(w.loopStart) + ".." + Num(w.loopEnd) + " put in order, its fractions too");
      std::swap(w.loopStart, w.loopEnd);
      w.fractions = static_cast<uint8_t>((w.fractions & 0x0F) << 4 | w.fractions >> 4);
    }
    if (w.loopEnd > w.size || w.loopStart > w.size) {
      const uint32_t start = std::min(w.loopStart, w.size), end = std::min(w.loopEnd, w.size);
      std::string what = "loop " + Num(w.loopStart) + ".." + Num(w.loopEnd) + " cut to " +
                         Num(start) + ".." + Num(end) + ", the end of its data";
      // A point moved to the end of the data loses its fraction, while the other point's nibble
      // stays. Both tests need the old loop values, so they come before the assignments.
      if (w.loopEnd > w.size) w.fractions &= 0x0F;
      if (w.loopStart > w.size) w.fractions &= 0xF0;
      w.loopStart = start;
      w.loopEnd = end;
      // With 1000 bytes of data, a loop 1200..1500 becomes 1000..1000. The loop and bidirectional
      // bits are then cleared and the other mode bits stay.
      if (start == end && (w.modes & kWaveLooped)) {
        w.modes &= static_cast<uint8_t>(~(kWaveLooped | kWaveBidirectional));
        what += "; nothing is left to loop, so it plays once";
      }
      add("loop-past-end", no, what);
    }
    // Only both fields at 0 count as unset. If just one is 0, the pair is left as it is.
    if (w.scaleFrequency == 0 && w.scaleFactor == 0) {
      w.scaleFrequency = 60;
      w.scaleFactor = 1024;
      add("scale-zero", no, "scale frequency and factor set to 60 and 1024, a key per semitone");
    }
    std::string stages;
    for (size_t s = 0; s < w.envelopeRates.size(); ++s) {
      // The low six bits are the increment, so 0xC0 never moves despite its range bits. It becomes
      // 0x3F, which also sets the range to 0.
      if ((w.envelopeRates[s] & 0x3F) != 0) continue;
      w.envelopeRates[s] = 0x3F;
      stages += (stages.empty() ? "" : ", ") + Num(s);
    }
    if (!stages.empty())
      add("envelope-rate-zero", no,
          "envelope stage " + stages + " set to the fastest rate (63) instead of never moving");
  }

  // The size fields, as the kept waveforms make them.
  Layout kept = l;
  kept.waves.clear();
  for (const Part& p : waves) kept.waves.push_back({p.h, 0, p.dataAt, true});
  const SizeFields want = SizesOf(kept);
  if (ph.dataSize != want.data) {
    add("data-size", 0,
        "the header's data size set from " + Num(ph.dataSize) + " to " + Num(want.data));
    ph.dataSize = want.data;
  }
  // Two sizes are accepted, with and without the instrument's own 63 header bytes: where 10063 is
  // expected, 10000 is left alone.
  if (ih.size != want.instrument && ih.size != want.instrument - kInstrumentHeaderSize) {
    add("instrument-size", 0,
        "the instrument's size set from " + Num(ih.size) + " to " + Num(want.instrument));
    ih.size = want.instrument;
  }
  if (lh.size != want.layer) {
    add("layer-size", 0, "the layer's size set from " + Num(lh.size) + " to " + Num(want.layer));
    lh.size = want.layer;
  }

  if (m.mends.empty()) {
    m.left = Validate(original);
    return m;
  }
  std::vector<Piece> out;
  Append(out, EncodePatchHeader(ph));
  Append(out, EncodeInstrumentHeader(ih));
  Append(out, EncodeLayerHeader(lh));
  for (const Part& p : waves) {
    Append(out, EncodeWaveHeader(p.h));
    Copy(out, p.dataAt, p.h.size);
  }
  // Whatever follows whole waveforms stays; the rest of a cut-off one is gone already.
  if (!cut && l.chainEnd < fileSize) Copy(out, l.chainEnd, fileSize - l.chainEnd);
  m.pieces = std::move(out);
  // The pieces must be in place before this, because the layout is read back through them.
  m.left = Validate(ReadLayout(m.Size(), [&m, &read](uint64_t off, uint8_t* buf, uint32_t len) {
    return ReadPieces(m.pieces, read, off, buf, len);
  }));
  return m;
}

}  // namespace patchfile
