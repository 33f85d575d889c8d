// The settings record: the three save directories, as the last 391 bytes of the program's
// executable or, where the user cannot write the executable, as the user's own settings file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/record_layout.h"
#include "settings/savedirs.h"

constexpr size_t kSettingsRecordSize = 391;
constexpr size_t kSaveDirMax = 128;  // characters of one stored directory
constexpr std::array<uint8_t, 4> kSettingsMagic{'S', 'D', 'I', 'R'};

// The executable's fixed stamp after every store: 2 July 1994, 01:10:00.
constexpr uint16_t kSettingsStampDate = 0x1CE2;
constexpr uint16_t kSettingsStampTime = 0x0940;

// The record, field by field; it is written whole.
namespace settingsrec {
enum : size_t { kMagic, kRawLength, kSt3Length, kWavLength, kRawDir, kSt3Dir, kWavDir, kFields };
}  // namespace settingsrec
inline constexpr std::array<layout::Field, settingsrec::kFields> kSettingsLayout{{
    {0, 4, layout::Write::Whole, "magic \"SDIR\""},
    {4, 1, layout::Write::Whole, "length of RawDir, 0-128"},
    {5, 1, layout::Write::Whole, "length of St3Dir, 0-128"},
    {6, 1, layout::Write::Whole, "length of WavDir, 0-128"},
    {7, kSaveDirMax, layout::Write::Whole, "RawDir, padded with spaces"},
    {135, kSaveDirMax, layout::Write::Whole, "St3Dir, padded with spaces"},
    {263, kSaveDirMax, layout::Write::Whole, "WavDir, padded with spaces"},
}};
static_assert(layout::Tiles(kSettingsLayout, kSettingsRecordSize));

using SettingsRecordBytes = std::array<uint8_t, kSettingsRecordSize>;

// The record for `dirs`; a directory longer than 128 characters is cut.
SettingsRecordBytes EncodeSettingsRecord(const SaveDirsRec& dirs);

// The directories of a record (its magic is not looked at). A length byte above 128 can only
// come from a damaged record and is clipped to 128, so no more than the block is taken.
SaveDirsRec DecodeSettingsRecord(std::span<const uint8_t, kSettingsRecordSize> record);

// Whether `file` ends in a record, judged by the magic alone, as the loader does.
bool HasSettingsRecord(std::span<const uint8_t> file);

// The executable's bytes after a store: the record overwritten in place when `file` already
// ends in one (same size), else appended (391 bytes longer).
std::vector<uint8_t> WithSettingsRecord(std::span<const uint8_t> file, const SaveDirsRec& dirs);

// Whether `file` is a settings file of the user's own: exactly one record.
bool IsSettingsFile(std::span<const uint8_t> file);

// Where the record lives. For a copy run from its build (or a copy of such a copy) that the
// user can write, only its own record counts and stores go into it. For an installed copy, and
// for any executable the user cannot write, the user's own file wins; while there is none, a
// record in the executable is used; and stores go into the user's file, so the executable is
// never changed.
//
// Whether this executable is an installed copy: fixed when it is built, never guessed from
// where it runs (root can write an installed binary too).
void SetInstalledCopy(bool installed);
//
// The record that counts, or false when there is none (the save manager has to ask).
bool FindSettingsRecord(SettingsRecordBytes& record);
// Stores `dirs` where the record lives. A failure to store into the executable ends the program
// with the run-time error; a failure to store the user's own file is returned (a DOS error
// code, 0 when stored), since the directories still serve the run.
int StoreSettingsRecord(const SaveDirsRec& dirs);
