// Placeholder until the export subsystem lands; its owner deletes this file.
#include "export/export.h"
ExportState Export;
void MakeOutputName(SampleKind) {}
void ReportWriteFailure() { dos::Halt(1); }
void WriteRawFrom16() {}
void WriteRawFrom8() {}
void WriteSt3From16() {}
void WriteSt3From8() {}
void WriteWav() {}
void BatchRip() {}
