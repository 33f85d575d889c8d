// The five writers fed arbitrary waveform fields (size, loop points, rate, mode bits, waveform
// number, data offset) over arbitrary patch bytes, sometimes with a write that fails.
//
// Property: no crash and no access outside the two conversion buffers; the writer ends the way
// the frame's sequence of reads and writes says: normally with an output file that is byte for
// byte the header and the converted samples the file formats give (computed here from the
// bytes), with the run-time error stop 100 at the first read past the patch's end, through the
// disk-write failure screen (exit code 1, output erased) when a data block or a large header
// block fails, or with the stop 101 (partial file kept) when a single header field fails.
// Nothing else: no other exit code, no other file written or changed.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/current_patch.h"
#include "export/export.h"
#include "fuzz_support.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "settings/savedirs.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

enum class W { Raw16, Raw8, St316, St38, Wav };

constexpr std::array<const char*, 4> kNames{"PIANO.PAT", "STEELGTR.PAT", "A.PAT", "ACOUS~1.PAT"};

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, x & 0xFFFF);
  Put16(v, at + 2, x >> 16);
}

// The 32-byte text block of a Scream Tracker 3 file, code page 437.
const std::array<uint8_t, 32> kText{0x20, 0x20, 0xFA, 0xF9, 0xC4, 0xCD, 0xB9, 0x20, 'M',  'a', 'd',
                                    'e',  ' ',  'w',  'i',  't',  'h',  ' ',  'T',  'O',  'R', 'V',
                                    'E',  'K',  0x20, 0xCC, 0xCD, 0xC4, 0xF9, 0xFA, 0x20, 0x20};

struct Op {
  bool read;
  bool block;  // a write whose failure shows the failure screen
  uint32_t n;
};

struct Expect {
  std::vector<Op> ops;            // reads and writes in order
  std::vector<uint8_t> contents;  // the complete output file
};

Expect Model(W w, const PatchInfoRec& info, const std::string& outName, const std::string& outBase,
             const std::vector<uint8_t>& data) {
  Expect e;
  const uint32_t size = info.WaveSize;
  const bool uns = (info.ModeFlags & patchfile::kWaveUnsigned) != 0;
  const bool wide = (info.ModeFlags & patchfile::kWave16Bit) != 0;
  const auto byte = [&](uint64_t i) -> uint8_t { return i < data.size() ? data[i] : 0; };
  std::vector<uint8_t>& out = e.contents;

  if (w == W::St316 || w == W::St38) {
    const bool from16 = w == W::St316;
    e.ops.push_back({false, true, 80});
    for (uint32_t n : {4u, 4u, 4u, 1u, 1u, 1u, 1u, 4u}) e.ops.push_back({false, false, n});
    e.ops.push_back({false, true, 27});
    e.ops.push_back({false, false, 1});
    e.ops.push_back({false, false, 4});
    e.ops.push_back({false, true, 32});
    out.assign(112, 0);
    out[0] = 1;
    std::copy(outName.begin(), outName.end(), out.begin() + 1);
    out[14] = 7;
    const auto half = [](uint32_t x) { return x / 2 + (x & 1); };
    Put32(out, 16, from16 ? size / 2 : size);
    Put32(out, 20, from16 ? half(info.LoopStart) : info.LoopStart);
    Put32(out, 24, from16 ? half(info.LoopEnd) : info.LoopEnd);
    out[28] = 64;
    out[31] = (info.ModeFlags & patchfile::kWaveLooped) ? 1 : 0;
    Put32(out, 32, info.SampleRate >> 1);
    std::string text = (from16 ? outName : outBase) + " a TORVEK-file";
    text.resize(27, ' ');
    std::copy(text.begin(), text.end(), out.begin() + 48);
    std::copy_n("SCRS", 4, out.begin() + 76);
    std::copy(kText.begin(), kText.end(), out.begin() + 80);
  }
  if (w == W::Wav) {
    e.ops.push_back({false, true, 80});
    for (uint32_t n : {4u, 4u, 2u, 2u, 2u, 2u, 4u, 4u, 2u, 2u, 4u, 4u})
      e.ops.push_back({false, false, n});
    const uint32_t dataSize = size + (size & 1);
    const uint32_t rate = info.SampleRate > 44100 ? 44100 : info.SampleRate;
    const uint32_t align = wide ? 2 : 1;
    out.assign(44, 0);
    std::copy_n("RIFF", 4, out.begin());
    Put32(out, 4, 36 + dataSize);
    std::copy_n("WAVEfmt ", 8, out.begin() + 8);
    Put32(out, 16, 16);
    Put16(out, 20, 1);
    Put16(out, 22, 1);
    Put32(out, 24, rate);
    Put32(out, 28, rate * align);
    Put16(out, 32, align);
    Put16(out, 34, align * 8);
    std::copy_n("data", 4, out.begin() + 36);
    // An odd 8-bit waveform's pad byte follows its chunk, counted by RIFF but not in the chunk.
    Put32(out, 40, wide ? dataSize : size);
  }

  // Data: whole blocks of 16,000 source bytes, then the remainder.
  const bool halves = w == W::Raw16 || w == W::St316;
  for (uint32_t left = size; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, kBlockSize);
    e.ops.push_back({true, false, n});
    uint32_t written = halves ? n / 2 + (n & 1) : n;
    if (w == W::Wav) written += n & 1;
    e.ops.push_back({false, true, written});
    left -= n;
    if (e.ops.size() > 64) break;  // far past any file these inputs make
  }

  // Converted samples, as long as the file ends up; only a waveform inside the file has them.
  if (size > data.size()) return e;
  switch (w) {
    case W::Raw16:
      // An odd size ends in a half sample whose high byte reads as zero.
      for (uint64_t i = 0; i < size / 2 + (size & 1); ++i)
        out.push_back(
            static_cast<uint8_t>((2 * i + 1 < size ? byte(2 * i + 1) : 0) ^ (uns ? 0x80 : 0)));
      break;
    case W::Raw8:
      for (uint64_t i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(byte(i) ^ (uns && (!wide || (i & 1)) ? 0x80 : 0)));
      break;
    case W::St316:
      for (uint64_t i = 0; i < size / 2; ++i)
        out.push_back(static_cast<uint8_t>(byte(2 * i + 1) ^ (uns ? 0 : 0x80)));
      break;
    case W::St38:
      for (uint64_t i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(byte(i) ^ (uns ? 0 : 0x80)));
      break;
    case W::Wav: {
      const uint8_t flip = wide ? (uns ? 0x80 : 0) : (uns ? 0 : 0x80);
      for (uint64_t i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(byte(i) ^ (!wide || (i & 1) ? flip : 0)));
      // The pad byte: a zero through the same conversion (the high byte of a half sample).
      if (size & 1) out.push_back(flip);
      break;
    }
  }
  return e;
}

char Suffix(int n) {
  if (n < 1 || n > 36) return 0;
  return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n - 1];
}

}  // namespace

int Writers(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t sel = in.U8();
  const W w = static_cast<W>(sel % 5);
  const bool wild = (sel & 0x08) != 0;     // fields as they come, not fitted to the file
  const bool rootDir = (sel & 0x10) != 0;  // a 3-character save directory
  const bool fault = (sel & 0x20) != 0;
  const std::string patchName = kNames[(sel >> 6) & 3];
  PatchInfoRec info;
  info.WaveSize = in.U32();
  info.LoopStart = in.U32();
  info.LoopEnd = in.U32();
  info.SampleRate = in.U16();
  info.ModeFlags = in.U8();
  const uint16_t number = in.U16();
  uint32_t offset = in.U32();
  const uint8_t faultAt = in.U8();
  const std::vector<uint8_t> file = in.Rest();
  if (!wild) {
    offset %= static_cast<uint32_t>(file.size() + 1);
    info.WaveSize %= static_cast<uint32_t>(file.size() - offset + 48);
  }
  const int16_t waveNumber =
      wild ? static_cast<int16_t>(number) : static_cast<int16_t>(1 + number % 40);

  const fs::path root = CleanDir("writers");
  const fs::path outDir = root / "OUT";
  fs::create_directories(outDir);
  WriteHostFile(root / patchName, file);
  Fresh(Machine(root), ManyKeys());
  Selector.FileList[0].Name = patchName;
  Selector.CurrentIndex = 0;
  SelectPatch(patchName);
  Patch.PatchInfo = info;
  Patch.WaveNumber = waveNumber;
  Patch.WaveDataOffset = offset;
  const std::string dir = rootDir ? "C:\\" : "C:\\OUT";
  Settings.SaveDirs = {dir, dir, dir};
  int failAt = -1;
  if (fault) {
    dos::FaultPlan plan;
    plan.failWriteAfter = faultAt % 24;
    plan.writeShort = (faultAt & 0x80) != 0;
    dos::PlanFaults(plan);
    failAt = plan.failWriteAfter;
  }

  void (*const writers[])() = {WriteRawFrom16, WriteRawFrom8, WriteSt3From16, WriteSt3From8,
                               WriteWav};
  const int code = dos::RunProgram(writers[static_cast<int>(w)]);

  const fs::path& outHostDir = rootDir ? root : outDir;
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(outHostDir)) {
    if (e.path().filename() != patchName && e.path().filename() != "OUT") made.push_back(e.path());
  }
  Require(ReadHostFile(root / patchName) == file, "the patch was changed");
  Require(Patch.SourceFile == dos::kNoHandle || code != 0, "patch left open");

  const char suffix = Suffix(waveNumber);
  if (suffix == 0) {
    Require(code == 0, "a waveform without a suffix ended with " + std::to_string(code));
    Require(made.empty(), "a waveform without a suffix was written");
    return 0;
  }
  std::string base = patchName.substr(0, patchName.find('.'));
  if (base.size() < 8) {
    base += suffix;
  } else {
    base[7] = suffix;
  }
  // Data that runs past the end of the file is refused before anything is named or written:
  // a message, a key, and the conversion ends without an error.
  if (offset > file.size() || info.WaveSize > file.size() - offset) {
    Require(code == 0, "a waveform past the end ended with " + std::to_string(code));
    Require(made.empty(), "a waveform past the end was written");
    Require(Export.WaveRefused && Export.OutputPath.empty(), "a waveform past the end was named");
    const std::vector<std::string>& shown = ScreensAtKeys();
    Require(
        shown.size() == 1 && shown[0].find(" lies past the end of the file") != std::string::npos,
        "no message before the key");
    return 0;
  }
  const char* ext = w == W::Raw16 || w == W::Raw8 ? ".smp" : w == W::Wav ? ".WAV" : ".SMP";
  const std::string outName = base + ext;
  const std::string wantPath = dir + (dir.size() == 3 ? "" : "\\") + outName;
  Require(Export.OutputPath == wantPath, "output path " + Export.OutputPath);

  std::vector<uint8_t> source;
  if (offset < file.size()) source.assign(file.begin() + offset, file.end());
  const Expect e = Model(w, info, outName, base, source);

  // Which operation ends it first, if any.
  int want = 0;
  uint64_t pos = offset;
  int writes = 0;
  for (const Op& op : e.ops) {
    if (op.read) {
      if (pos + op.n > file.size()) {
        want = dos::kDiskRead;
        break;
      }
      pos += op.n;
    } else if (writes++ == failAt) {
      want = op.block ? 1 : dos::kDiskWrite;
      break;
    }
  }
  Require(code == want,
          "ended with " + std::to_string(code) + ", expected " + std::to_string(want));

  // The host name of the output: upper case, as DOS creates it.
  std::string hostName = outName;
  for (char& c : hostName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (code == 1) {
    Require(made.empty(), "the failure screen left the output behind");
    const std::vector<std::string>& shown = ScreensAtKeys();
    Require(shown.size() == 1 &&
                shown[0].find("Disk Write Error when making " + wantPath) != std::string::npos,
            "no failure screen before the key");
    return 0;
  }
  Require(made.size() == 1 && made[0].filename() == hostName,
          "expected exactly the output file " + hostName);
  if (code != 0) {
    Require(ScreenText().find("Runtime error " + std::to_string(code)) != std::string::npos,
            "no run-time error report");
    return 0;
  }
  Require(ReadHostFile(made[0]) == e.contents, "output bytes differ from the formats");
  return 0;
}

}  // namespace fuzz
