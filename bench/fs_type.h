// The kind of file system a benchmark's directory lies on, for its report.
#pragma once

#include <sys/vfs.h>

#include <filesystem>
#include <string>

namespace bench {

inline std::string FsType(const std::filesystem::path& dir) {
  struct statfs st {};
  if (statfs(dir.c_str(), &st) != 0) return "?";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x9123683E:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    default:
      return "other";
  }
}

}  // namespace bench
