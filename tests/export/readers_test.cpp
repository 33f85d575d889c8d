// Real readers accept what the writers write: sndfile and sox for WAV and raw files, libopenmpt
// for a Scream Tracker 3 sample inside a module. Each test is skipped when its tool is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "export/convert.h"
#include "export_fixture.h"
#include "harness/commands.h"

namespace exporttest {
namespace {

using harness::Have;
using harness::Sh;

std::string Quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

std::vector<int16_t> S16(const Bytes& b) {
  std::vector<int16_t> v;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    v.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[i] | b[i + 1] << 8)));
  return v;
}

// Pearson correlation of two equally long series.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

class Readers : public ExportFixture {};

TEST_F(Readers, WavFilesPassSndfileInfoAndReadBackThroughSox) {
  if (!Have("sndfile-info") || !Have("sox") || !Have("soxi")) GTEST_SKIP() << "no sndfile/sox";
  struct Case {
    uint8_t modes;
    uint32_t samples;
    uint16_t rate;
    int bits;
    uint32_t rateOut;
  };
  for (const Case c :
       {Case{patchfile::kWave16Bit, 20001, 22050, 16, 22050},
        Case{patchfile::kWave16Bit | patchfile::kWaveUnsigned, 16000, 48000, 16, 44100},
        Case{0, 33333, 11025, 8, 11025}, Case{patchfile::kWaveUnsigned, 1, 44100, 8, 44100}}) {
    SCOPED_TRACE("modes " + std::to_string(c.modes) + ", " + std::to_string(c.samples));
    const Bytes data = patchgen::Sine(c.samples, c.samples / 100.0, c.modes);
    Load("PIANO.PAT", OneWave(data, c.modes, c.rate));
    ASSERT_EQ(Run(WriteWav), 0);
    const fs::path wav = Host("WAV/PIANO0.WAV");

    const auto [infoStatus, info] = Sh("sndfile-info " + Quote(wav));
    EXPECT_EQ(infoStatus, 0) << info;
    // sndfile-info reports a short read for every 46-byte WAV file, sox's own included.
    if (fs::file_size(wav) != 46) {
      EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    }
    EXPECT_EQ(info.find("Should"), std::string::npos) << info;

    EXPECT_EQ(Sh("soxi -r " + Quote(wav)).second, std::to_string(c.rateOut) + "\n");
    EXPECT_EQ(Sh("soxi -b " + Quote(wav)).second, std::to_string(c.bits) + "\n");
    // The data counts the waveform's samples only; an odd 8-bit one's pad byte follows the
    // chunk, in the file but never played.
    const uint32_t frames = c.samples;
    EXPECT_EQ(Sh("soxi -s " + Quote(wav)).second, std::to_string(frames) + "\n");
    const uint32_t bytes = (c.modes & patchfile::kWave16Bit) ? 2 * c.samples : c.samples;
    EXPECT_EQ(fs::file_size(wav), conv::kWavHeaderSize + conv::EvenUp(bytes));

    // sox decodes to 16-bit signed; the samples must be the waveform's.
    const fs::path raw = Host("decoded.raw");
    ASSERT_EQ(Sh("sox " + Quote(wav) + " -t raw -e signed -b 16 -L " + Quote(raw)).first, 0);
    const std::vector<int16_t> got = S16(ReadHost(raw));
    ASSERT_EQ(got.size(), frames);
    for (uint32_t i = 0; i < c.samples; ++i) {
      int expected;
      if (c.modes & patchfile::kWave16Bit) {
        const int word = data[2 * i] | data[2 * i + 1] << 8;
        expected = (c.modes & patchfile::kWaveUnsigned) ? word - 32768 : static_cast<int16_t>(word);
      } else {
        const int byte = data[i];
        expected =
            ((c.modes & patchfile::kWaveUnsigned) ? byte - 128 : static_cast<int8_t>(byte)) * 256;
      }
      ASSERT_EQ(got[i], expected) << "sample " << i;
    }
  }
}

TEST_F(Readers, RawFilesReadBackAsSigned8Bit) {
  if (!Have("sox")) GTEST_SKIP() << "no sox";
  struct Case {
    void (*writer)();
    uint8_t modes;
  };
  for (const Case c : {Case{WriteRawFrom16, patchfile::kWave16Bit},
                       Case{WriteRawFrom16, patchfile::kWave16Bit | patchfile::kWaveUnsigned},
                       Case{WriteRawFrom8, 0}, Case{WriteRawFrom8, patchfile::kWaveUnsigned}}) {
    SCOPED_TRACE("modes " + std::to_string(c.modes));
    const uint32_t samples = 40001;
    const Bytes data = patchgen::Sine(samples, 400, c.modes);
    Load("PIANO.PAT", OneWave(data, c.modes, 22050));
    ASSERT_EQ(Run(c.writer), 0);
    const fs::path raw = Host("decoded.raw");
    ASSERT_EQ(Sh("sox -t raw -r 22050 -e signed -b 8 -c 1 " + Quote(Host("RAW/PIANO0.SMP")) +
                 " -t raw -e signed -b 16 -L " + Quote(raw))
                  .first,
              0);
    const std::vector<int16_t> got = S16(ReadHost(raw));
    ASSERT_EQ(got.size(), samples);
    for (uint32_t i = 0; i < samples; ++i) {
      const bool wide = c.modes & patchfile::kWave16Bit, uns = c.modes & patchfile::kWaveUnsigned;
      const int high = wide ? data[2 * i + 1] : data[i];
      const int expected = uns ? high - 128 : static_cast<int8_t>(high);
      ASSERT_EQ(got[i], expected * 256) << "sample " << i;
    }
  }
}

// A one-pattern module that plays instrument 1 once on channel 1, at the note that the C2 speed is
// the rate of; `smp` is a whole Scream Tracker 3 sample file as the writer made it.
Bytes ModuleWith(const Bytes& smp) {
  Bytes m(96, 0);
  const std::string title = "torvek test";
  std::copy(title.begin(), title.end(), m.begin());
  m[28] = 0x1A;
  m[29] = 16;                    // a Scream Tracker 3 module
  conv::PutU16(&m[32], 2);       // orders
  conv::PutU16(&m[34], 1);       // instruments
  conv::PutU16(&m[36], 1);       // patterns
  conv::PutU16(&m[40], 0x1320);  // made with version 3.20
  conv::PutU16(&m[42], 2);       // unsigned samples
  std::copy_n("SCRM", 4, m.begin() + 44);
  m[48] = 64;    // global volume
  m[49] = 6;     // speed
  m[50] = 125;   // tempo
  m[51] = 0x30;  // mono, master volume 48
  for (size_t ch = 0; ch < 32; ++ch) m[64 + ch] = ch == 0 ? 0 : 255;
  m.push_back(0);    // order 0: pattern 0
  m.push_back(255);  // end of song
  const uint16_t instrumentPara = 7, patternPara = 12;
  m.resize(m.size() + 4);
  conv::PutU16(&m[98], instrumentPara);
  conv::PutU16(&m[100], patternPara);
  m.resize(instrumentPara * 16u, 0);
  m.insert(m.end(), smp.begin(), smp.begin() + 80);
  m.resize(patternPara * 16u, 0);
  Bytes pattern = {0, 0, 0x20, 0x40, 1, 0};  // row 0: channel 1, the C2 speed's note, instrument 1
  pattern.resize(pattern.size() + 63, 0);    // rows 1 to 63 empty
  conv::PutU16(&pattern[0], static_cast<uint16_t>(pattern.size()));
  m.insert(m.end(), pattern.begin(), pattern.end());
  m.resize((m.size() + 15) / 16 * 16, 0);
  const uint32_t dataPara = static_cast<uint32_t>(m.size() / 16);
  const size_t ins = instrumentPara * 16u;
  m[ins + 13] = static_cast<uint8_t>(dataPara >> 16);
  conv::PutU16(&m[ins + 14], static_cast<uint16_t>(dataPara & 0xFFFF));
  m.insert(m.end(), smp.begin() + 112, smp.end());
  return m;
}

TEST_F(Readers, St3SampleRendersThroughOpenmpt) {
  if (!Have("openmpt123")) GTEST_SKIP() << "no openmpt123";
  struct Case {
    void (*writer)();
    uint8_t modes;
  };
  for (const Case c : {Case{WriteSt3From16, patchfile::kWave16Bit},
                       Case{WriteSt3From8, patchfile::kWaveUnsigned}, Case{WriteSt3From8, 0}}) {
    SCOPED_TRACE("modes " + std::to_string(c.modes));
    const uint32_t samples = 22050;
    const Bytes data = patchgen::Sine(samples, 100, c.modes);  // 100 periods
    Load("PIANO.PAT", OneWave(data, c.modes, 44100));
    ASSERT_EQ(Run(c.writer), 0);
    const Bytes smp = Out("ST3/PIANO0.SMP");
    ASSERT_EQ(smp.size(), 112u + samples);
    tree.File("TEST.S3M", ModuleWith(smp));

    // C2 speed 22,050 (half the rate) rendered at 22,050 without interpolation: about one
    // output frame per sample. The tracker's period arithmetic lets the pitch drift slightly,
    // so the comparison runs window by window, each at its best small lag.
    const fs::path pcm = Host("render.raw");
    const auto [status, log] =
        Sh("openmpt123 --batch --quiet --stdout --no-float --channels 1 --samplerate 22050 "
           "--filter 1 --ramping 0 --end-time 2 " +
           Quote(Host("TEST.S3M")) + " > " + Quote(pcm));
    ASSERT_EQ(status, 0) << log;
    const std::vector<int16_t> out = S16(ReadHost(pcm));
    ASSERT_GE(out.size(), samples + 1000u) << "rendered audio too short";
    constexpr uint32_t kWindow = 1000;
    for (uint32_t w = 0; w + kWindow <= samples; w += kWindow) {
      std::vector<double> expected;
      for (uint32_t i = w; i < w + kWindow; ++i) expected.push_back(smp[112 + i] - 128.0);
      double best = -1;
      for (int lag = -40; lag <= 40; ++lag) {
        if (static_cast<int>(w) + lag < 0) continue;
        std::vector<double> rendered;
        for (uint32_t i = 0; i < kWindow; ++i) rendered.push_back(out[w + i + lag]);
        best = std::max(best, Correlation(expected, rendered));
      }
      EXPECT_GT(best, 0.99) << "window at sample " << w;
    }
    // 100 periods: 200 sign changes while the sample sounds.
    int crossings = 0;
    for (uint32_t i = 1; i < samples; ++i)
      if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 200, 3);
    // It is not looped: after its end only the fade of the last value remains.
    double during = 0, after = 0;
    for (uint32_t i = 0; i < samples - 500; ++i) during += static_cast<double>(out[i]) * out[i];
    for (size_t i = samples + 500; i < out.size(); ++i)
      after += static_cast<double>(out[i]) * out[i];
    EXPECT_LT(after, during * 0.001);
  }
}

}  // namespace
}  // namespace exporttest
