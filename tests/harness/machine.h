// The one way tests, fuzz targets and benchmarks build a fresh machine: the drive map, the DOS
// layer, a headless console, every subsystem's state as a starting program finds it, and the
// software card powered up afresh.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "console/crt.h"
#include "console/headless.h"
#include "dos/dos.h"

namespace harness {

// The usual drive map over a host directory: A: a floppy drive without medium (the one floppy
// the BIOS counts), C: the host directory `root`, the program started in C:\ with its
// executable at `exe` (root/TORVEK.EXE when empty).
dos::MachineConfig MachineOver(const std::filesystem::path& root,
                               const std::filesystem::path& exe = {});

// Boots the machine `config` describes: the DOS layer, a headless console with the key script
// `keys` (`onKeyRead` sees the screen before each key is handed out), fresh program state and
// the software card reset (capture sink, not open). Nothing of the program runs. Returns the
// console's back end, which the console owns until crt::Done.
crt::HeadlessBackend& Fresh(const dos::MachineConfig& config, const std::vector<int>& keys = {},
                            std::function<void(const crt::ScreenState&)> onKeyRead = {});

}  // namespace harness
