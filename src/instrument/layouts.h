// Patch sets in the layouts of the DOS drivers and of Doom, read as banks: ULTRASND.INI (its
// patches in MIDI\ beside it) and DMXGUS (program, the patch for 256, 512, 768 and 1024 KB of
// card memory, name; the patches beside it). A file that is neither is a timidity-style config.
#pragma once

#include <string>

#include "instrument/bank.h"

namespace inst {

enum class BankLayout { Timidity, Ultrasnd, Dmxgus };

// The layout of a bank file, from its first lines.
BankLayout LayoutOfText(const std::string& text);

// Reads a bank in any of the three layouts; `gusMemoryKb` (256, 512, 768 or 1024) picks the
// DMXGUS column. Returns "" or why it cannot be read.
std::string ReadAnyBank(const std::string& hostPath, int gusMemoryKb, BankConfig& out,
                        BankLayout& layout);

// The two readers over text, the patches looked up in `dir` (and its MIDI folder), any case.
void ReadUltrasndText(const std::string& text, const std::string& where, const std::string& dir,
                      BankConfig& out);
void ReadDmxgusText(const std::string& text, const std::string& where, const std::string& dir,
                    int gusMemoryKb, BankConfig& out);

}  // namespace inst
