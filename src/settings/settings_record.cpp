#include "settings/settings_record.h"

#include <algorithm>
#include <string>

#include "dos/dos.h"

namespace {

constexpr size_t kLengthsAt = 4;
constexpr size_t kBlocksAt = 7;

void PutBlock(SettingsRecordBytes& rec, size_t at, const std::string& dir) {
  size_t n = std::min(dir.size(), kSaveDirMax);
  for (size_t i = 0; i < kSaveDirMax; ++i) {
    rec[at + i] = i < n ? static_cast<uint8_t>(dir[i]) : uint8_t{' '};
  }
}

std::string GetBlock(std::span<const uint8_t, kSettingsRecordSize> rec, size_t at, uint8_t length) {
  size_t n = std::min<size_t>(length, kSaveDirMax);
  std::string dir(n, '\0');
  for (size_t i = 0; i < n; ++i) dir[i] = static_cast<char>(rec[at + i]);
  return dir;
}

}  // namespace

SettingsRecordBytes EncodeSettingsRecord(const SaveDirsRec& dirs) {
  SettingsRecordBytes rec{};
  std::copy(kSettingsMagic.begin(), kSettingsMagic.end(), rec.begin());
  const std::string* members[3] = {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir};
  for (size_t i = 0; i < 3; ++i) {
    rec[kLengthsAt + i] = static_cast<uint8_t>(std::min(members[i]->size(), kSaveDirMax));
    PutBlock(rec, kBlocksAt + i * kSaveDirMax, *members[i]);
  }
  return rec;
}

SaveDirsRec DecodeSettingsRecord(std::span<const uint8_t, kSettingsRecordSize> record) {
  SaveDirsRec dirs;
  std::string* members[3] = {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir};
  for (size_t i = 0; i < 3; ++i) {
    *members[i] = GetBlock(record, kBlocksAt + i * kSaveDirMax, record[kLengthsAt + i]);
  }
  return dirs;
}

bool HasSettingsRecord(std::span<const uint8_t> file) {
  if (file.size() < kSettingsRecordSize) return false;
  return std::equal(kSettingsMagic.begin(), kSettingsMagic.end(),
                    file.end() - static_cast<std::ptrdiff_t>(kSettingsRecordSize));
}

std::vector<uint8_t> WithSettingsRecord(std::span<const uint8_t> file, const SaveDirsRec& dirs) {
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

void TakeTail(const std::vector<uint8_t>& file, SettingsRecordBytes& record) {
  std::copy(file.end() - static_cast<std::ptrdiff_t>(kSettingsRecordSize), file.end(),
            record.begin());
}

}  // namespace

bool FindSettingsRecord(SettingsRecordBytes& record) {
  std::vector<uint8_t> program;
  if (dos::ProgramFileWritable()) {
    dos::Check(dos::ReadProgramFile(program));
    if (!HasSettingsRecord(program)) return false;
    TakeTail(program, record);
    return true;
  }
  std::vector<uint8_t> own;
  int err = dos::ReadUserSettings(own);
  if (err != dos::kFileNotFound && err != dos::kPathNotFound) dos::Check(err);
  if (err == dos::kOk && IsSettingsFile(own)) {
    TakeTail(own, record);
    return true;
  }
  // An executable the user cannot even read holds no record for this user.
  if (dos::ReadProgramFile(program) == dos::kOk && HasSettingsRecord(program)) {
    TakeTail(program, record);
    return true;
  }
  return false;
}

void StoreSettingsRecord(const SaveDirsRec& dirs) {
  if (dos::ProgramFileWritable()) {
    std::vector<uint8_t> program;
    dos::Check(dos::ReadProgramFile(program));
    dos::Check(dos::StoreProgramFile(WithSettingsRecord(program, dirs), kSettingsStampTime,
                                     kSettingsStampDate));
    return;
  }
  SettingsRecordBytes record = EncodeSettingsRecord(dirs);
  dos::Check(dos::StoreUserSettings(std::vector<uint8_t>(record.begin(), record.end())));
}
