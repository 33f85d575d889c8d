/*
 * Packs the three save directories into a fixed-size record, unpacks them again, and decides which
 * file holds that record. Encoding, decoding and the tail checks work on bytes in memory;
 * FindSettingsRecord and StoreSettingsRecord do the file access through the DOS layer. Both ask
 * RecordInProgram first, so a search looks first in the place a store would write to.
 * SetInstalledCopy steers that choice and therefore has to run before the first search or store.
 */
#include "settings/settings_record.h"

#include <algorithm>
#include <string>

#include "dos/dos.h"

namespace {

// Index i means the same directory here, in kBlockOf and in the `members` arrays below: RawDir,
// St3Dir, WavDir. A change of order has to be made in all of them.
constexpr size_t kLengthOf[3] = {settingsrec::kRawLength, settingsrec::kSt3Length,
                                 settingsrec::kWavLength};
constexpr size_t kBlockOf[3] = {settingsrec::kRawDir, settingsrec::kSt3Dir, settingsrec::kWavDir};

}  // namespace

SettingsRecordBytes EncodeSettingsRecord(const SaveDirsRec& dirs) {
  SettingsRecordBytes rec{};
  const std::string magic(kSettingsMagic.begin(), kSettingsMagic.end());
  layout::PutText(rec, kSettingsLayout[settingsrec::kMagic], magic, 0);
  const std::string* members[3] = {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir};
  for (size_t i = 0; i < 3; ++i) {
    // The cut keeps length and block in agreement: 130 typed characters are stored as the first
    // 128, with 128 in the length byte.
    const std::string dir = members[i]->substr(0, kSaveDirMax);
    layout::Put(rec, kSettingsLayout[kLengthOf[i]], static_cast<uint32_t>(dir.size()));
    layout::PutText(rec, kSettingsLayout[kBlockOf[i]], dir, ' ');
  }
  return rec;
}

SaveDirsRec DecodeSettingsRecord(std::span<const uint8_t, kSettingsRecordSize> record) {
  SaveDirsRec dirs;
  std::string* members[3] = {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir};
  for (size_t i = 0; i < 3; ++i) {
    const layout::Field& block = kSettingsLayout[kBlockOf[i]];
    // A length above 128 can only come from a damaged record: no more than the block is taken.
    const size_t n =
        std::min<size_t>(layout::Get(record, kSettingsLayout[kLengthOf[i]]), block.width);
    // The stored length, not the padding, ends the text, so spaces typed at the end of a directory
    // survive.
    members[i]->assign(reinterpret_cast<const char*>(record.data()) + block.at, n);
  }
  return dirs;
}

bool HasSettingsRecord(std::span<const uint8_t> file) {
  // Without this test a shorter file would put the start of the comparison ahead of its first
  // byte.
  if (file.size() < kSettingsRecordSize) return false;
  return std::equal(kSettingsMagic.begin(), kSettingsMagic.end(),
                    file.end() - static_cast<std::ptrdiff_t>(kSettingsRecordSize));
}

std::vector<uint8_t> WithSettingsRecord(std::span<const uint8_t> file, const SaveDirsRec& dirs) {
  // A 1000-byte file that ends in a record keeps 609 bytes and comes out at 1000 again; without a
  // record it keeps all 1000 and grows to 1391.
  size_t keep = HasSettingsRecord(file) ? file.size() - kSettingsRecordSize : file.size();
  SettingsRecordBytes rec = EncodeSettingsRecord(dirs);
  std::vector<uint8_t> out;
  out.reserve(keep + rec.size());
  out.insert(out.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
  out.insert(out.end(), rec.begin(), rec.end());
  return out;
}

bool IsSettingsFile(std::span<const uint8_t> file) {
  return file.size() == kSettingsRecordSize && HasSettingsRecord(file);
}

namespace {

// Needs at least a record's worth of bytes; the callers have checked that through
// HasSettingsRecord or IsSettingsFile.
void TakeTail(const std::vector<uint8_t>& file, SettingsRecordBytes& record) {
  std::copy(file.end() - static_cast<std::ptrdiff_t>(kSettingsRecordSize), file.end(),
            record.begin());
}

bool installedCopy = false;

// Whether the record lives in the executable itself.
bool RecordInProgram() {
  // The installed flag is tested first, so write permission cannot bring an installed copy's
  // record back into the executable.
  return !installedCopy && dos::ProgramFileWritable();
}

}  // namespace

void SetInstalledCopy(bool installed) {
  installedCopy = installed;
}

bool FindSettingsRecord(SettingsRecordBytes& record) {
  // Only the record's bytes at the end of the executable are read, not the whole program.
  std::vector<uint8_t> program;
  if (RecordInProgram()) {
    dos::Check(dos::ReadProgramTail(kSettingsRecordSize, program));
    // The user's own file is not consulted on this path, even if one exists.
    if (!HasSettingsRecord(program)) return false;
    TakeTail(program, record);
    return true;
  }
  std::vector<uint8_t> own;
  int err = dos::ReadUserSettings(own);
  // A missing file or path is the ordinary case before the first store; other errors go to
  // dos::Check. A file that is read but is not exactly one record falls through to the
  // executable's.
  if (err != dos::kFileNotFound && err != dos::kPathNotFound) dos::Check(err);
  if (err == dos::kOk && IsSettingsFile(own)) {
    TakeTail(own, record);
    return true;
  }
  // An executable the user cannot even read holds no record for this user.
  if (dos::ReadProgramTail(kSettingsRecordSize, program) == dos::kOk &&
      HasSettingsRecord(program)) {
    TakeTail(program, record);
    return true;
  }
  return false;
}

int StoreSettingsRecord(const SaveDirsRec& dirs) {
  if (RecordInProgram()) {
    std::vector<uint8_t> program;
    // The whole program is needed here, unlike in the search, because the new image is built from
    // every byte ahead of the record.
    dos::Check(dos::ReadProgramFile(program));
    dos::Check(dos::StoreProgramFile(WithSettingsRecord(program, dirs), kSettingsStampTime,
                                     kSettingsStampDate));
    return dos::kOk;
  }
  SettingsRecordBytes record = EncodeSettingsRecord(dirs);
  // The error is returned, not checked, so that StoreSaveDirs can mark the directories as unstored
  // and let the run go on.
  return dos::StoreUserSettings(std::vector<uint8_t>(record.begin(), record.end()));
}
