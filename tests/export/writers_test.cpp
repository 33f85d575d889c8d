/*
 * Converts small generated patches with the raw, ST3 and WAV writers and compares the files they
 * leave, byte for byte, with literal bytes or with simple models that handle the whole waveform at
 * once. A test loads a patch, may then adjust the shared Patch or Settings state, runs one writer,
 * and reads the result back from the host side of the DOS tree. Adjustments come after Load,
 * because loading makes a waveform current. The models take their headers from the same conv
 * functions as the program, so the hand-checked tests spell the header bytes out. Further tests
 * cover names, refused input, file stamps and very large waveforms.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "export/convert.h"
#include "export_fixture.h"
#include "harness/helpers.h"

namespace exporttest {
namespace {

// --- Independent models of the outputs, sample by sample (no blocks) --------------------------

Bytes ModelRaw16(const Bytes& d, bool uns) {
  // Keeps the high byte of each little-endian pair, so n bytes give n/2 rounded up: 5 bytes give
  // 3.
  Bytes out;
  for (size_t i = 0; i < d.size(); i += 2) {
    const uint8_t high = i + 1 < d.size() ? d[i + 1] : 0;  // a half sample's high byte is zero
    // Adding 0x80 modulo 256 turns unsigned into signed: 0x00 becomes 0x80 (-128) and 0xFF becomes
    // 0x7F (127). The half sample is converted too, so it ends as 0x80 in unsigned data.
    out.push_back(static_cast<uint8_t>(uns ? high + 0x80 : high));
  }
  return out;
}

Bytes ModelRaw8(const Bytes& d, bool uns, bool wide) {
  // The size never changes here, and signed data passes through untouched whatever its width.
  Bytes out = d;
  if (!uns) return out;
  // Adding 0x8000 to a 16-bit word changes its high byte alone, so wide data steps over the odd
  // offsets. A lone low byte at the end has an even offset and stays as it is.
  for (size_t i = wide ? 1 : 0; i < out.size(); i += wide ? 2 : 1)
    out[i] = static_cast<uint8_t>(out[i] + 0x80);
  return out;
}

Bytes ModelSt3(const Bytes& d, bool from16, bool uns, uint32_t loopStart, uint32_t loopEnd,
               bool looped, uint16_t rate, const std::string& base) {
  // Loop points and size arrive in bytes, as the patch holds them, and become samples for the
  // header when the source is 16-bit.
  conv::St3Fields f;
  f.fileName = base + ".SMP";
  // The two ST3 writers differ in this text: the 16-bit one includes the extension, the 8-bit one
  // gives the base name alone.
  f.nameText = (from16 ? base + ".SMP" : base) + " a TORVEK-file";
  const auto size = static_cast<uint32_t>(d.size());
  // Rounds down, unlike the raw model: a half sample at the end is neither counted nor written, so
  // 7 bytes give length 3.
  f.length = from16 ? size / 2 : size;
  // Odd byte offsets round up to the next sample: 1001 becomes 501 and 5 becomes 3. The points are
  // not ordered or clipped to the length.
  f.loopBegin = from16 ? (loopStart + 1) / 2 : loopStart;
  f.loopEnd = from16 ? (loopEnd + 1) / 2 : loopEnd;
  f.looped = looped;
  f.sampleRate = rate;
  const auto h = conv::St3Header(f);
  Bytes out(h.begin(), h.end());
  // ST3 data is unsigned, the reverse of the raw files, so here it is the signed sources that get
  // the 0x80.
  const uint8_t add = uns ? 0 : 0x80;
  if (from16) {
    for (size_t i = 0; i + 1 < d.size(); i += 2)
      out.push_back(static_cast<uint8_t>(d[i + 1] + add));
  } else {
    for (uint8_t b : d) out.push_back(static_cast<uint8_t>(b + add));
  }
  return out;
}

Bytes ModelWav(const Bytes& d, bool wide, bool uns, uint16_t rate) {
  // The header gets the size without the pad byte, so the data chunk counts the waveform's own
  // bytes.
  const auto h = conv::WavHeader(rate, wide, static_cast<uint32_t>(d.size()));
  Bytes out(h.begin(), h.end());
  Bytes data = d;
  if (d.size() % 2) data.push_back(0);  // the pad byte, converted as a byte in its place
  // WAV wants 16-bit samples signed and 8-bit samples unsigned, so the sign flips for unsigned
  // wide data and for signed narrow data. The pad goes through the same step: it ends as 0x80 in
  // those two cases and stays 0 in the others.
  if (wide) {
    if (uns)
      for (size_t i = 1; i < data.size(); i += 2) data[i] = static_cast<uint8_t>(data[i] + 0x80);
  } else if (!uns) {
    for (uint8_t& b : data) b = static_cast<uint8_t>(b + 0x80);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// --- Hand-checked files ------------------------------------------------------------------------

TEST_F(ExportFixture, HandCheckedRawFiles) {
  struct Case {
    void (*writer)();
    Bytes data;
    uint8_t modes;
    Bytes file;
  };
  // The odd lengths are deliberate, as they show what each writer does with a trailing byte: the
  // 16-bit writer makes a sample of it from a zero high byte, while the 8-bit writer copies or
  // converts it in place.
  const std::vector<Case> cases = {
      {WriteRawFrom8,
       {0x00, 0x80, 0xFF, 0x90, 0x90},
       patchfile::kWaveUnsigned,
       {0x80, 0x00, 0x7F, 0x10, 0x10}},
      {WriteRawFrom8, {0x00, 0x80, 0xFF}, 0, {0x00, 0x80, 0xFF}},
      {WriteRawFrom16, {0x34, 0x12, 0xFF, 0xFF, 0x55}, patchfile::kWave16Bit, {0x12, 0xFF, 0x00}},
      {WriteRawFrom16,
       {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x11},
       patchfile::kWave16Bit | patchfile::kWaveUnsigned,
       {0x80, 0x00, 0x7F, 0x80}},
      // A 16-bit waveform through the 8-bit writer keeps its width; unsigned words get 0x8000.
      {WriteRawFrom8,
       {0x00, 0x00, 0xFF, 0xFF, 0x11},
       patchfile::kWave16Bit | patchfile::kWaveUnsigned,
       {0x00, 0x80, 0xFF, 0x7F, 0x11}},
      // 8-bit data through the 16-bit writer loses every first byte of a pair.
      {WriteRawFrom16, {0x01, 0x02, 0x03, 0x04, 0x05}, 0, {0x02, 0x04, 0x00}},
  };
  for (const Case& c : cases) {
    Load("PIANO.PAT", OneWave(c.data, c.modes));
    ASSERT_EQ(Run(c.writer), 0);
    EXPECT_EQ(Out("RAW/PIANO0.SMP"), c.file) << "modes " << int{c.modes};
  }
}

TEST_F(ExportFixture, HandCheckedWavFiles) {
  // 8-bit signed, 3 bytes at 22,050: data size 3, RIFF size 40, the pad byte 0x80 after the
  // chunk.
  Load("PIANO.PAT", OneWave({0x00, 0x7F, 0x80}, 0, 22050));
  ASSERT_EQ(Run(WriteWav), 0);
  // The RIFF size includes the pad: 36 + 3 + 1 = 40, which is the 48-byte file less its first 8
  // bytes. The rate bytes 0x22 0x56 are 22,050, and the byte rate is the same for 8-bit mono.
  const Bytes expected = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W',  'A',  'V',  'E',
                          'f',  'm',  't', ' ', 16,   0,    0, 0, 1,    0,    1,    0,
                          0x22, 0x56, 0,   0,   0x22, 0x56, 0, 0, 1,    0,    8,    0,
                          'd',  'a',  't', 'a', 3,    0,    0, 0, 0x80, 0xFF, 0x00, 0x80};
  EXPECT_EQ(Out("WAV/PIANO0.WAV"), expected);

  // 16-bit unsigned, odd: 0x0000 becomes 0x8000; the half sample's high byte pads as 0x80.
  Load("PIANO.PAT",
       OneWave({0x00, 0x00, 0x11}, patchfile::kWave16Bit | patchfile::kWaveUnsigned, 48000));
  ASSERT_EQ(Run(WriteWav), 0);
  const Bytes wav16 = Out("WAV/PIANO0.WAV");
  // 44 header bytes, 3 data bytes and 1 pad byte.
  ASSERT_EQ(wav16.size(), 48u);
  EXPECT_EQ(Bytes(wav16.begin() + 24, wav16.begin() + 36),
            (Bytes{0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0}))
      << "48,000 is written as 44,100; 88,200 bytes per second";
  EXPECT_EQ(Bytes(wav16.begin() + 44, wav16.end()), (Bytes{0x00, 0x80, 0x11, 0x80}));
}

TEST_F(ExportFixture, HandCheckedSt3File) {
  // Three whole samples and a half one, with a loop whose start lies after its end, so the header
  // must show the points as given and not reordered.
  patchgen::PatchSpec spec =
      OneWave({0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F, 0x42},
              patchfile::kWave16Bit | patchfile::kWaveLooped, 44100, 1001, 5);
  Load("PIANO.PAT", spec, 1);
  // The patch holds one waveform. The number is changed after loading just to get the suffix B;
  // the data converted is still that of the waveform loaded.
  Patch.WaveNumber = 12;
  ASSERT_EQ(Run(WriteSt3From16), 0);
  const Bytes f = Out("ST3/PIANOB.SMP");
  ASSERT_EQ(f.size(), 112u + 3);
  EXPECT_EQ(f[0], 1);
  // The explicit length keeps the embedded zeros, at which a plain C string would stop. The final
  // 7 is the low byte of the data position in 16-byte paragraphs: 7 * 16 = 112, where the samples
  // start.
  EXPECT_EQ(std::string(f.begin() + 1, f.begin() + 15), std::string("PIANOB.SMP\0\0\0\7", 14));
  // From offset 15: the rest of the data position, length 3, loop 501 (0x01F5) to 3, volume 64,
  // two zero bytes, the loop flag 1, and the rate 0x5622 = 22,050, half of the patch's 44,100.
  EXPECT_EQ(Bytes(f.begin() + 15, f.begin() + 36),
            (Bytes{0, 3, 0, 0, 0, 0xF5, 1, 0, 0, 3, 0, 0, 0, 64, 0, 0, 1, 0x22, 0x56, 0, 0}));
  EXPECT_EQ(Bytes(f.begin() + 36, f.begin() + 48), Bytes(12, 0));
  // The text is filled with spaces to 27 characters and closed by a zero, 28 bytes in all, before
  // the SCRS mark.
  EXPECT_EQ(std::string(f.begin() + 48, f.begin() + 80),
            std::string("PIANOB.SMP a TORVEK-file   \0SCRS", 32));
  EXPECT_EQ(Bytes(f.begin() + 80, f.begin() + 112),
            Bytes(conv::St3TextBlock().begin(), conv::St3TextBlock().end()));
  EXPECT_EQ(Bytes(f.begin() + 112, f.end()), (Bytes{0x00, 0x80, 0xFF}))
      << "0x8000, 0x0000, 0x7FFF; the half sample is cut off";

  // The 8-bit path with an even size and no loop, so the flag, the shorter text and the sign
  // change are seen apart from any rounding.
  Load("PIANO.PAT", OneWave({0x00, 0x7F, 0x80, 0xFF, 0x90, 0x90}, 0, 11025));
  Patch.WaveNumber = 12;
  ASSERT_EQ(Run(WriteSt3From8), 0);
  const Bytes g = Out("ST3/PIANOB.SMP");
  EXPECT_EQ(std::string(g.begin() + 48, g.begin() + 80),
            std::string("PIANOB a TORVEK-file       \0SCRS", 32));
  EXPECT_EQ(g[31], 0) << "unlooped";
  // 11,025 halves to 5512, the fraction dropped.
  EXPECT_EQ(g[32] | g[33] << 8, 5512);
  EXPECT_EQ(Bytes(g.begin() + 112, g.end()), (Bytes{0x80, 0xFF, 0x00, 0x7F, 0x10, 0x10}));
}

// --- Every writer, every kind of size ---------------------------------------------------------

struct WriterCase {
  const char* label;
  void (*writer)();
  // Given to the patch as its mode byte; it need not match the width the writer expects, as the
  // mixed "on" rows show.
  uint8_t modes;
  const char* out;
};

TEST_F(ExportFixture, EveryWriterAtEverySize) {
  const std::vector<WriterCase> writers = {
      {"raw16 s", WriteRawFrom16, patchfile::kWave16Bit, "RAW/PIANO0.SMP"},
      {"raw16 u", WriteRawFrom16, patchfile::kWave16Bit | patchfile::kWaveUnsigned,
       "RAW/PIANO0.SMP"},
      {"raw16 on 8-bit", WriteRawFrom16, 0, "RAW/PIANO0.SMP"},
      {"raw8 s", WriteRawFrom8, 0, "RAW/PIANO0.SMP"},
      {"raw8 u", WriteRawFrom8, patchfile::kWaveUnsigned, "RAW/PIANO0.SMP"},
      {"raw8 on 16 s", WriteRawFrom8, patchfile::kWave16Bit, "RAW/PIANO0.SMP"},
      {"raw8 on 16 u", WriteRawFrom8, patchfile::kWave16Bit | patchfile::kWaveUnsigned,
       "RAW/PIANO0.SMP"},
      {"st3 16 s", WriteSt3From16, patchfile::kWave16Bit | patchfile::kWaveLooped,
       "ST3/PIANO0.SMP"},
      {"st3 16 u", WriteSt3From16, patchfile::kWave16Bit | patchfile::kWaveUnsigned,
       "ST3/PIANO0.SMP"},
      {"st3 8 s", WriteSt3From8, patchfile::kWaveLooped, "ST3/PIANO0.SMP"},
      {"st3 8 u", WriteSt3From8, patchfile::kWaveUnsigned, "ST3/PIANO0.SMP"},
      {"wav 16 s", WriteWav, patchfile::kWave16Bit, "WAV/PIANO0.WAV"},
      {"wav 16 u", WriteWav, patchfile::kWave16Bit | patchfile::kWaveUnsigned, "WAV/PIANO0.WAV"},
      {"wav 8 s", WriteWav, 0, "WAV/PIANO0.WAV"},
      {"wav 8 u", WriteWav, patchfile::kWaveUnsigned, "WAV/PIANO0.WAV"},
  };
  // The writers work in blocks of 16,000 bytes, so the sizes lie on, just below and just above
  // block ends, along with empty data and single half samples. 48,001 is three whole blocks and
  // one byte.
  const uint32_t sizes[] = {0, 1, 2, 3, 35, 15999, 16000, 16001, 32000, 48000, 48001};
  for (const WriterCase& w : writers) {
    for (uint32_t size : sizes) {
      SCOPED_TRACE(std::string(w.label) + ", size " + std::to_string(size));
      // The seed depends on the size, so no two sizes share their data and a stale output from the
      // run before would not match.
      const Bytes data = patchgen::Noise(size, size + 17);
      const bool uns = w.modes & patchfile::kWaveUnsigned, wide = w.modes & patchfile::kWave16Bit;
      const bool looped = w.modes & patchfile::kWaveLooped;
      // The loop 7 to 1001 stays the same for every size, so with short data it lies past the end;
      // the ST3 header is expected to carry it unclipped.
      Load("PIANO.PAT", OneWave(data, w.modes, 44100, 7, 1001));
      ASSERT_EQ(Run(w.writer), 0);
      Bytes expected;
      // The model follows the writer called and not the waveform's width, since a writer does not
      // switch to the other conversion when the width does not fit it.
      if (w.writer == WriteRawFrom16) expected = ModelRaw16(data, uns);
      if (w.writer == WriteRawFrom8) expected = ModelRaw8(data, uns, wide);
      if (w.writer == WriteSt3From16 || w.writer == WriteSt3From8)
        expected =
            ModelSt3(data, w.writer == WriteSt3From16, uns, 7, 1001, looped, 44100, "PIANO0");
      if (w.writer == WriteWav) expected = ModelWav(data, wide, uns, 44100);
      const Bytes got = Out(w.out);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
      // Both handles must be given up after each conversion, even for an empty waveform.
      EXPECT_EQ(Patch.SourceFile, dos::kNoHandle);
      EXPECT_EQ(Export.OutputFile, dos::kNoHandle);
    }
  }
}

// The patch's other waveforms and headers around the current one are not read.
TEST_F(ExportFixture, ReadsTheCurrentWaveformOfAMultiWavePatch) {
  // The neighbours differ from the middle waveform in data and size, and both are 8-bit, so
  // reading from the wrong place would show in the output.
  patchgen::PatchSpec spec = OneWave(patchgen::Noise(17001, 1), 0);
  patchgen::WaveSpec second;
  second.data = patchgen::Noise(16003, 2);
  second.modes = patchfile::kWave16Bit;
  spec.waves.push_back(second);
  patchgen::WaveSpec third;
  third.data = patchgen::Noise(5, 3);
  spec.waves.push_back(third);
  Load("MULTI.PAT", spec, 2);
  ASSERT_EQ(Run(WriteRawFrom16), 0);
  EXPECT_EQ(Out("RAW/MULTI1.SMP"), ModelRaw16(second.data, false));
  EXPECT_EQ(Patch.WaveNumber, 2) << "the writer does not step";
  // 335 bytes of headers come before the first waveform's data, then its 17,001 bytes, then the
  // second waveform's 96-byte header.
  EXPECT_EQ(Patch.WaveDataOffset, 335u + 17001 + 96);
}

// --- Names ---------------------------------------------------------------------------------------

TEST_F(ExportFixture, OutputNamesAndPlaces) {
  struct Case {
    const char* patch;
    int wave;
    const char* dir;
    const char* hostFile;
    const char* path;
  };
  // The base name is cut to seven characters to leave room for the suffix, so STEELGTR gives
  // STEELGT0. Suffixes run 0 to 9, then A to Z: waveform 10 gets 9, 11 gets A and 36 gets Z. A
  // backslash is put between directory and name except after a three-character directory.
  for (const Case c : {
           Case{"ABCDE.PAT", 1, "C:\\WAV", "WAV/ABCDE0.WAV", "C:\\WAV\\ABCDE0.WAV"},
           Case{"STEELGTR.PAT", 1, "C:\\WAV", "WAV/STEELGT0.WAV", "C:\\WAV\\STEELGT0.WAV"},
           Case{"PIANO.PAT", 10, "C:\\WAV", "WAV/PIANO9.WAV", "C:\\WAV\\PIANO9.WAV"},
           Case{"PIANO.PAT", 11, "C:\\WAV", "WAV/PIANOA.WAV", "C:\\WAV\\PIANOA.WAV"},
           Case{"PIANO.PAT", 16, "C:\\WAV", "WAV/PIANOF.WAV", "C:\\WAV\\PIANOF.WAV"},
           Case{"PIANO.PAT", 17, "C:\\WAV", "WAV/PIANOG.WAV", "C:\\WAV\\PIANOG.WAV"},
           Case{"PIANO.PAT", 36, "C:\\WAV", "WAV/PIANOZ.WAV", "C:\\WAV\\PIANOZ.WAV"},
           Case{"PIANO.PAT", 12, "C:\\", "PIANOB.WAV", "C:\\PIANOB.WAV"},  // a drive root
           Case{"PIANO.PAT", 1, "WAV\\SUB", "WAV/SUB/PIANO0.WAV", "WAV\\SUB\\PIANO0.WAV"},
           // Any text of three characters is taken for a drive root.
           Case{"PIANO.PAT", 1, "C:X", "XPIANO0.WAV", "C:XPIANO0.WAV"},
       }) {
    SCOPED_TRACE(std::string(c.patch) + " " + std::to_string(c.wave) + " " + c.dir);
    Load(c.patch, OneWave({1, 2, 3}, 0));
    Patch.WaveNumber = static_cast<int16_t>(c.wave);
    Settings.SaveDirs.WavDir = c.dir;
    ASSERT_EQ(Run(WriteWav), 0);
    EXPECT_EQ(Export.OutputPath, c.path);
    // Three 8-bit samples, the pad byte and the 44-byte header.
    EXPECT_EQ(Out(c.hostFile).size(), 48u);
  }
  // These hold what the last case of the loop left behind.
  EXPECT_EQ(Export.OutputBase, "PIANO0");
  EXPECT_EQ(Export.OutputName, "PIANO0.WAV");
}

TEST_F(ExportFixture, RawNameIsInSmallLetters) {
  Load("PIANO.PAT", OneWave({1}, 0));
  // Makes the names without converting anything. Just the raw extension is in small letters, in
  // the name the program keeps; the file on disk still appears as .SMP.
  MakeOutputName(SampleKind::Raw);
  EXPECT_EQ(Export.OutputName, "PIANO0.smp");
  MakeOutputName(SampleKind::St3);
  EXPECT_EQ(Export.OutputName, "PIANO0.SMP");
  EXPECT_EQ(Export.OutputPath, "C:\\ST3\\PIANO0.SMP");
}

TEST_F(ExportFixture, WaveformAbove36IsNotConverted) {
  Load("PIANO.PAT", OneWave({1, 2, 3}, 0));
  Patch.WaveNumber = 37;
  // There are 36 suffix characters, so number 37 has none. Each writer must return normally
  // without making a file, which the scan of the whole tree confirms.
  for (auto* writer : {WriteRawFrom16, WriteRawFrom8, WriteSt3From16, WriteSt3From8, WriteWav})
    ASSERT_EQ(Run(writer), 0);
  for (const auto& e : fs::recursive_directory_iterator(tree.root()))
    EXPECT_FALSE(e.is_regular_file() && e.path().filename() != "PIANO.PAT") << e.path();
  EXPECT_EQ(Export.OutputPath, "");
}

TEST_F(ExportFixture, RawAndSt3ShareOneFileInOneDirectory) {
  Settings.SaveDirs = {"C:\\OUT", "C:\\OUT", "C:\\OUT"};
  tree.Dir("OUT");
  Load("PIANO.PAT", OneWave({1, 2, 3}, 0));
  ASSERT_EQ(Run(WriteRawFrom8), 0);
  EXPECT_EQ(Out("OUT/PIANO0.SMP").size(), 3u);
  ASSERT_EQ(Run(WriteSt3From8), 0);
  // 112 header bytes and 3 samples.
  EXPECT_EQ(Out("OUT/PIANO0.SMP").size(), 115u) << "the later conversion replaces the earlier";
  // One entry shows that the small-letter raw name and the capital ST3 name lead to the same file
  // and not to two.
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("OUT")), fs::directory_iterator()), 1);
}

TEST_F(ExportFixture, ExistingOutputIsReplaced) {
  tree.File("WAV/PIANO0.WAV", Bytes(5000, 0xAA));
  Load("PIANO.PAT", OneWave({1, 2}, 0));
  ASSERT_EQ(Run(WriteWav), 0);
  // 44 + 2 bytes: nothing of the 5000 old ones is left at the end.
  EXPECT_EQ(Out("WAV/PIANO0.WAV").size(), 46u);
}

TEST_F(ExportFixture, PatchOnReadOnlyFileIsConverted) {
  Load("PIANO.PAT", OneWave({1, 2, 3}, 0));
  fs::permissions(Host("PIANO.PAT"), fs::perms::owner_read | fs::perms::group_read);
  dos::Handle h = dos::kNoHandle;
  // Establishes the precondition: an ordinary open is refused on this file. The conversion that
  // follows can then succeed only by opening the patch for reading alone.
  ASSERT_EQ(dos::Open("PIANO.PAT", h), dos::kAccessDenied) << "the file is read-only";
  ASSERT_EQ(Run(WriteRawFrom8), 0);
  EXPECT_EQ(Out("RAW/PIANO0.SMP"), (Bytes{1, 2, 3}));
}

// A cut download: the size runs past the end of the file, or a size of 4 GB-1 wraps past it.
// Every writer reports the waveform with the message row and a key, and writes nothing.
TEST_F(ExportFixture, DataPastTheEndIsReportedAndNothingWritten) {
  // The file holds 20,000 data bytes. 40,000 simply runs past them, while 335 + 0xFFFFFFFF wraps
  // in 32 bits to 334, which would look like a position inside the file.
  for (uint32_t size : {40000u, 0xFFFFFFFFu}) {
    using Case = std::pair<void (*)(), const char*>;
    for (auto [writer, path] :
         {Case{WriteWav, "WAV/PIANO0.WAV"}, Case{WriteSt3From8, "ST3/PIANO0.SMP"},
          Case{WriteRawFrom16, "RAW/PIANO0.SMP"}}) {
      SCOPED_TRACE(path);
      // All six runs share one fixture, and the count below is of this run's screens alone.
      atKey.clear();
      patchgen::PatchSpec spec = OneWave(patchgen::Noise(20000, 5), 0);
      // Changes the size in the header only; the data written to the file stays 20,000 bytes.
      spec.waves[0].sizeField = size;
      Load("PIANO.PAT", spec);
      // The message waits for a key, so one must be queued before the run.
      backend->PushKeys({' '});
      EXPECT_EQ(Run(writer), 0);
      EXPECT_TRUE(Export.WaveRefused);
      ASSERT_EQ(atKey.size(), 1u);
      EXPECT_NE(harness::Dump(atKey[0]).find("PIANO.PAT Wave-Form 1 lies past the end of the file"),
                std::string::npos)
          << harness::Dump(atKey[0]);
      EXPECT_FALSE(fs::exists(tree.root() / path));
    }
  }
}

// --- Loop stamps --------------------------------------------------------------------------------

uint32_t StampOf(const std::string& dosPath) {
  dos::SearchRec rec;
  // A non-fatal check, because the fatal kind cannot be used in a function that returns a value.
  EXPECT_EQ(dos::FindFirst(dosPath, dos::kAnyFile, rec), 0) << dosPath;
  dos::FindClose(rec);
  // The packed DOS stamp has the date in its high 16 bits and the time in its low 16.
  return rec.time;
}

TEST_F(ExportFixture, RawLoopStamps) {
  struct Case {
    void (*writer)();
    uint8_t modes;
    uint32_t size, loopStart, loopEnd;
    uint16_t time, date;
  };
  // The stamp is loop start + loop length * 65,536, in samples. For 16-bit data 2000 to 10,000
  // bytes gives 1000 and 4000. A start above 65,535 carries into the date: 70,000 leaves 4464 in
  // the time and makes the length 10,000 read as 10,001.
  for (const Case c : {
           Case{WriteRawFrom8, patchfile::kWaveLooped, 6000, 1000, 5000, 1000, 4000},
           Case{WriteRawFrom16, patchfile::kWave16Bit | patchfile::kWaveLooped, 12000, 2000, 10000,
                1000, 4000},
           Case{WriteRawFrom8, patchfile::kWaveLooped, 80000, 70000, 80000, 4464, 10001},
           Case{WriteRawFrom8,
                patchfile::kWave16Bit | patchfile::kWaveLooped | patchfile::kWaveUnsigned, 12000,
                2000, 10000, 2000,
                8000},  // a 16-bit waveform through the 8-bit writer: stamped as 8-bit data
       }) {
    SCOPED_TRACE(std::to_string(c.loopStart) + ".." + std::to_string(c.loopEnd));
    Load("PIANO.PAT", OneWave(patchgen::Noise(c.size, 9), c.modes, 22050, c.loopStart, c.loopEnd));
    ASSERT_EQ(Run(c.writer), 0);
    const uint32_t stamp = StampOf("C:\\RAW\\PIANO0.SMP");
    EXPECT_EQ(stamp & 0xFFFF, c.time);
    EXPECT_EQ(stamp >> 16, c.date);
  }
}

TEST_F(ExportFixture, UnloopedRawFileCarriesItsWritingTime) {
  // Loop points are present but the loop flag is not, so the flag alone must decide whether the
  // file is stamped.
  Load("PIANO.PAT", OneWave({1, 2, 3}, 0, 22050, 1000, 5000));
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Run(WriteRawFrom8), 0);
  const dos::DateTime t = dos::UnpackDateTime(StampOf("C:\\RAW\\PIANO0.SMP"));
  // The stamp may lie slightly before the start time, as it is rounded to an even second; the
  // upper bound leaves room for a slow run.
  const double diff = std::difftime(harness::LocalTime(t), before);
  EXPECT_GE(diff, -3) << "DOS stamps count seconds in twos";
  EXPECT_LE(diff, 60);
}

TEST_F(ExportFixture, St3AndWavFilesGetNoLoopStamp) {
  Load("PIANO.PAT", OneWave({1, 2, 3}, patchfile::kWaveLooped, 22050, 1000, 5000));
  ASSERT_EQ(Run(WriteSt3From8), 0);
  ASSERT_EQ(Run(WriteWav), 0);
  for (const char* p : {"C:\\ST3\\PIANO0.SMP", "C:\\WAV\\PIANO0.WAV"}) {
    // The value a raw file would get for this loop: start 1000, length 5000 - 1000 = 4000.
    EXPECT_NE(StampOf(p), 1000u + (4000u << 16)) << p;
  }
}

}  // namespace
}  // namespace exporttest

namespace exporttest {
namespace {

// 16,000 x 32,768 bytes and more: 32,768 whole blocks and beyond, which a 16-bit signed block
// count would turn negative. The patch is a sparse file, so its samples read as zeros.
TEST_F(ExportFixture, WaveformOf32768BlocksAndMore) {
  // 524,288,003 bytes: 32,768 whole blocks and a remainder of 3, which ends in a half sample.
  const uint32_t size = 16000u * 32768u + 3;
  patchgen::PatchSpec spec = OneWave({}, patchfile::kWave16Bit | patchfile::kWaveUnsigned);
  spec.waves[0].sizeField = size;
  // Loading writes the patch with its headers and no data, so the file can be stretched only
  // afterwards.
  Load("HUGE.PAT", spec);
  fs::resize_file(Host("HUGE.PAT"), uintmax_t{patchfile::kFirstWaveDataAt} + size);
  ASSERT_EQ(Run(WriteRawFrom16), 0);
  const fs::path out = Host("RAW/HUGE0.SMP");
  // 262,144,001 whole samples and one for the half sample.
  EXPECT_EQ(fs::file_size(out), uintmax_t{size / 2 + 1});
  // The last whole block and the remainder: unsigned zeros become 0x80.
  std::ifstream in(out, std::ios::binary);
  // The last 8002 bytes are 8000 from the last whole block and 2 from the 3-byte remainder.
  in.seekg(static_cast<std::streamoff>(size / 2 + 1 - 8002));
  Bytes tail(8002);
  in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(in.gcount(), 8002);
  EXPECT_EQ(tail, Bytes(8002, 0x80));
  // The output is filled with 0x80, not zeros, so unlike the sparse patch it takes up its full 262
  // MB on disk.
  fs::remove(out);
}

}  // namespace
}  // namespace exporttest
