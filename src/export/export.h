// Sample export: output naming, the block conversion frame, the writers and the batch rip.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dos/dos.h"

enum class SampleKind { Raw, St3, Wav };

constexpr uint32_t kBlockSize = 16000;

struct ExportState {
  dos::Handle OutputFile = dos::kNoHandle;
  std::string OutputBase;  // at most 8 characters
  std::string OutputName;  // at most 12
  std::string OutputPath;  // at most 255
  std::array<uint8_t, kBlockSize> ConvBuffer{};
  std::array<uint8_t, kBlockSize> ReadBuffer{};
};
extern ExportState Export;

void MakeOutputName(SampleKind kind);
[[noreturn]] void ReportWriteFailure();
void WriteRawFrom16();
void WriteRawFrom8();
void WriteSt3From16();
void WriteSt3From8();
void WriteWav();
void BatchRip();
