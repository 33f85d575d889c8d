#include "export/export.h"

#include <algorithm>

#include "common/current_patch.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "export/convert.h"
#include "patch/layout.h"
#include "patch/patch.h"
#include "settings/savedirs.h"

ExportState Export;

namespace {

enum class Conversion {
  HighByte,  // 16-bit source to 8-bit: ReadBuffer -> ConvBuffer, one byte per sample
  Bytes,     // 8-bit samples in place
  Words,     // 16-bit samples in place
};
enum class Header { None, St3, Wav };
enum class Stamp { None, From16, From8 };
enum class ClearBeforeRest { None, ReadBuffer, ConvBuffer };

// What distinguishes one writer from another; the frame does the rest.
struct Plan {
  SampleKind kind = SampleKind::Raw;
  Header header = Header::None;
  Conversion conversion = Conversion::Bytes;
  uint8_t flip = 0;  // 0 or 0x80, XORed into each sample's high (or only) byte
  ClearBeforeRest clear = ClearBeforeRest::None;
  bool pad = false;  // WAV: one pad byte after an odd number of data bytes
  uint32_t end = 0;  // the file's length
  Stamp stamp = Stamp::None;
};

uint8_t FlipIf(bool cond) {
  return cond ? conv::kFlip : 0;
}

// Data blocks and the larger header blocks: a failure ends through the failure screen.
void WriteBlock(const uint8_t* p, uint32_t n) {
  const int err = dos::Write(Export.OutputFile, p, n);
  if (err == dos::kOk) return;
  if (Export.NoScreen) dos::RunError(err);
  ReportWriteFailure();
}
// Single header fields: a failure takes the run-time error stop and leaves the partial file.
void WriteField(const uint8_t* p, uint32_t n) {
  dos::Check(dos::Write(Export.OutputFile, p, n));
}
// Writes a head by its table: the first block (its own fields, zeros up to 80), then every
// other field in file order, positioned where it does not follow the last.
template <size_t N>
void WriteHead(const std::array<layout::Field, N>& table, std::span<const uint8_t> h) {
  uint8_t* first = Export.ConvBuffer.data();
  std::fill_n(first, conv::kFirstBlockSize, 0);
  for (const layout::Field& f : table)
    if (f.how == layout::Write::FirstBlock) std::copy_n(&h[f.at], f.width, first + f.at);
  WriteBlock(first, conv::kFirstBlockSize);
  size_t at = conv::kFirstBlockSize;
  for (const layout::Field& f : table) {
    if (f.how == layout::Write::FirstBlock) continue;
    if (f.at != at) dos::Check(dos::Seek(Export.OutputFile, f.at));
    if (f.how == layout::Write::Block)
      WriteBlock(&h[f.at], f.width);
    else
      WriteField(&h[f.at], f.width);
    at = f.End();
  }
}

void WriteSt3Head(bool from16) {
  const PatchInfoRec& info = Patch.PatchInfo;
  conv::St3Fields f;
  f.fileName = Export.OutputName;
  f.nameText = (from16 ? Export.OutputName : Export.OutputBase) + std::string(conv::kSt3NameTail);
  f.length = from16 ? info.WaveSize / 2 : info.WaveSize;
  f.loopBegin = from16 ? conv::HalfUp(info.LoopStart) : info.LoopStart;
  f.loopEnd = from16 ? conv::HalfUp(info.LoopEnd) : info.LoopEnd;
  f.looped = (info.ModeFlags & patchfile::kWaveLooped) != 0;
  f.sampleRate = info.SampleRate;
  const std::array<uint8_t, conv::kSt3HeaderSize> h = conv::St3Header(f);

  WriteHead(conv::kSt3Layout, h);
  dos::Check(dos::Seek(Export.OutputFile, conv::kSt3HeaderSize));
}

void WriteWavHead() {
  const PatchInfoRec& info = Patch.PatchInfo;
  const std::array<uint8_t, conv::kWavHeaderSize> h = conv::WavHeader(
      info.SampleRate, (info.ModeFlags & patchfile::kWave16Bit) != 0, info.WaveSize);
  WriteHead(conv::kWavLayout, h);
}

// Reads n (1 to 16,000) source bytes, converts them and writes the result.
void ConvertBlock(const Plan& p, uint32_t n) {
  uint8_t* out = Export.ConvBuffer.data();
  uint8_t* in = Export.ReadBuffer.data();
  const uint32_t extra = p.pad ? (n & 1) : 0;
  switch (p.conversion) {
    case Conversion::HighByte: {
      dos::Check(dos::Read(Patch.SourceFile, in, n));
      // An odd n ends in a half sample whose high byte is the byte after the data (zero when
      // the buffer was cleared); n < 16,000 then, so it stays inside the buffer.
      const uint32_t samples = conv::HalfUp(n);
      conv::HighBytes(in, out, samples, p.flip);
      WriteBlock(out, samples);
      return;
    }
    case Conversion::Bytes:
      dos::Check(dos::Read(Patch.SourceFile, out, n));
      conv::FlipBytes(out, n + extra, p.flip);
      break;
    case Conversion::Words:
      dos::Check(dos::Read(Patch.SourceFile, out, n));
      conv::FlipWords(out, conv::HalfUp(n), p.flip);
      break;
  }
  WriteBlock(out, n + extra);
}

void RunFrame(const Plan& p) {
  const PatchInfoRec& info = Patch.PatchInfo;
  // Patches are only read, so a collection on a read-only medium can be converted.
  Export.WaveRefused = false;
  dos::Check(dos::OpenRead(CurrentPatchName(), Patch.SourceFile));
  uint32_t fileSize = 0;
  dos::Check(dos::FileSize(Patch.SourceFile, fileSize));
  if (!patchfile::WaveDataInside(Patch.WaveDataOffset, info.WaveSize, fileSize)) {
    // A truncated download or a damaged size: nothing is created for it.
    dos::Check(dos::Close(Patch.SourceFile));
    Patch.SourceFile = dos::kNoHandle;
    Export.WaveRefused = true;
    if (Export.NoScreen) dos::RunError(dos::kDiskRead);
    ReportUnreadableWave(Patch.WaveNumber);
    return;
  }
  dos::Check(dos::Seek(Patch.SourceFile, Patch.WaveDataOffset));
  MakeOutputName(p.kind);
  if (Export.PreparedOutput != dos::kNoHandle) {
    Export.OutputFile = Export.PreparedOutput;
    Export.PreparedOutput = dos::kNoHandle;
  } else {
    dos::Check(dos::Create(Export.OutputPath, Export.OutputFile));
  }

  if (p.header == Header::St3) WriteSt3Head(p.conversion == Conversion::HighByte);
  if (p.header == Header::Wav) WriteWavHead();

  const conv::Blocks b = conv::SplitBlocks(info.WaveSize, kBlockSize);
  for (uint32_t i = 0; i < b.whole; ++i) ConvertBlock(p, kBlockSize);
  if (b.rest > 0) {
    if (p.clear == ClearBeforeRest::ReadBuffer) Export.ReadBuffer.fill(0);
    if (p.clear == ClearBeforeRest::ConvBuffer) Export.ConvBuffer.fill(0);
    ConvertBlock(p, b.rest);
  }

  dos::Check(dos::Seek(Export.OutputFile, p.end));
  dos::Check(dos::Truncate(Export.OutputFile));
  dos::Check(dos::Close(Patch.SourceFile));
  Patch.SourceFile = dos::kNoHandle;
  if (p.stamp != Stamp::None && (info.ModeFlags & patchfile::kWaveLooped) != 0) {
    const conv::LoopStamp s = p.stamp == Stamp::From16
                                  ? conv::RawLoopStamp16(info.LoopStart, info.LoopEnd)
                                  : conv::RawLoopStamp8(info.LoopStart, info.LoopEnd);
    // A file system that cannot keep the stamp leaves the file with the time of its writing.
    (void)dos::SetFTime(Export.OutputFile, s.time, s.date);
  }
  dos::Check(dos::Close(Export.OutputFile));
  Export.OutputFile = dos::kNoHandle;
}

// Waveforms above 36 have no suffix character left and are not converted.
bool HasOutputName() {
  return conv::WaveSuffix(Patch.WaveNumber) != 0;
}

bool Unsigned() {
  return (Patch.PatchInfo.ModeFlags & patchfile::kWaveUnsigned) != 0;
}
bool Wide() {
  return (Patch.PatchInfo.ModeFlags & patchfile::kWave16Bit) != 0;
}

}  // namespace

void BeginHeadlessExport(const std::string& dosName, const std::string& saveDir) {
  SelectPatch(dosName);
  Settings.SaveDirs = {saveDir, saveDir, saveDir};
  Export.NoScreen = true;
}

void MakeOutputName(SampleKind kind) {
  const char suffix = conv::WaveSuffix(Patch.WaveNumber);
  if (suffix == 0) {
    Export.OutputBase.clear();
    Export.OutputName.clear();
    Export.OutputPath.clear();
    return;
  }
  const SaveDirsRec& dirs = Settings.SaveDirs;
  const char* ext = kind == SampleKind::Raw ? ".smp" : kind == SampleKind::St3 ? ".SMP" : ".WAV";
  const std::string& dir = kind == SampleKind::Raw   ? dirs.RawDir
                           : kind == SampleKind::St3 ? dirs.St3Dir
                                                     : dirs.WavDir;
  Export.OutputBase = conv::OutputBaseFor(CurrentPatchName(), suffix);
  Export.OutputName = Export.OutputBase + ext;
  Export.OutputPath = conv::JoinOutputPath(dir, Export.OutputName);
}

void ReportWriteFailure() {
  dos::Check(dos::Close(Export.OutputFile));
  Export.OutputFile = dos::kNoHandle;
  dos::Check(dos::Erase(Export.OutputPath));
  crt::ClrScr();
  crt::GotoXY(1, 6);
  crt::TextColor(crt::kLightRed);
  crt::Write("Disk Write Error when making ");
  crt::TextColor(crt::kMagenta);
  crt::WriteLn(Export.OutputPath);
  crt::TextColor(crt::kCyan);
  crt::WriteLn();
  crt::WriteLn("I suggest you remove some useless stuff from you're HardDisk");
  crt::WriteLn("too get some additional FREE-Space !!");
  crt::WriteLn();
  crt::TextColor(crt::kBrown);
  crt::WriteLn("Press any key to Exit to DOS ");
  (void)crt::ReadKey();
  crt::TextMode3();
  dos::Halt(1);
}

void ReportUnreadableWave(int waveNumber) {
  crt::ClrScr();
  crt::TextColor(crt::kLightRed);
  crt::WriteLn();
  crt::Write(CurrentPatchName());
  crt::Write(" Wave-Form ");
  crt::WriteNum(waveNumber);
  crt::WriteLn(" lies past the end of the file");
  crt::WriteLn("It is skipped and nothing is written (a cut download or a damaged size field?)");
  crt::ReadKey();
}

void WriteRawFrom16() {
  if (!HasOutputName()) return;
  const uint32_t size = Patch.PatchInfo.WaveSize;
  RunFrame({.kind = SampleKind::Raw,
            .header = Header::None,
            .conversion = Conversion::HighByte,
            .flip = FlipIf(Unsigned()),
            .clear = ClearBeforeRest::ReadBuffer,
            .pad = false,
            .end = conv::HalfUp(size),
            .stamp = Stamp::From16});
}

void WriteRawFrom8() {
  if (!HasOutputName()) return;
  // Given a 16-bit waveform, it keeps the width and only makes the samples signed.
  RunFrame({.kind = SampleKind::Raw,
            .header = Header::None,
            .conversion = Wide() ? Conversion::Words : Conversion::Bytes,
            .flip = FlipIf(Unsigned()),
            .clear = ClearBeforeRest::None,
            .pad = false,
            .end = Patch.PatchInfo.WaveSize,
            .stamp = Stamp::From8});
}

void WriteSt3From16() {
  if (!HasOutputName()) return;
  RunFrame({.kind = SampleKind::St3,
            .header = Header::St3,
            .conversion = Conversion::HighByte,
            .flip = FlipIf(!Unsigned()),
            .clear = ClearBeforeRest::None,
            .pad = false,
            .end = static_cast<uint32_t>(conv::kSt3HeaderSize) + Patch.PatchInfo.WaveSize / 2,
            .stamp = Stamp::None});
}

void WriteSt3From8() {
  if (!HasOutputName()) return;
  RunFrame({.kind = SampleKind::St3,
            .header = Header::St3,
            .conversion = Conversion::Bytes,
            .flip = FlipIf(!Unsigned()),
            .clear = ClearBeforeRest::None,
            .pad = false,
            .end = static_cast<uint32_t>(conv::kSt3HeaderSize) + Patch.PatchInfo.WaveSize,
            .stamp = Stamp::None});
}

void WriteWav() {
  if (!HasOutputName()) return;
  const bool wide = Wide();
  RunFrame(
      {.kind = SampleKind::Wav,
       .header = Header::Wav,
       .conversion = wide ? Conversion::Words : Conversion::Bytes,
       .flip = FlipIf(wide ? Unsigned() : !Unsigned()),
       .clear = ClearBeforeRest::ConvBuffer,
       .pad = true,
       .end = static_cast<uint32_t>(conv::kWavHeaderSize) + conv::EvenUp(Patch.PatchInfo.WaveSize),
       .stamp = Stamp::None});
}

void ConvertCurrentWave(SampleKind kind) {
  Export.WaveRefused = false;
  const bool wide = Wide();
  switch (kind) {
    case SampleKind::Raw:
      wide ? WriteRawFrom16() : WriteRawFrom8();
      break;
    case SampleKind::St3:
      wide ? WriteSt3From16() : WriteSt3From8();
      break;
    case SampleKind::Wav:
      WriteWav();
      break;
  }
}
