// What the rip benchmarks share: which files the selector lists, the floor of a rip (the least
// any rip can do), and a file system let settle.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A patch the selector lists: extension PAT in any case, larger than 335 bytes.
inline bool IsListedPatch(const std::filesystem::directory_entry& e) {
  std::string ext = e.path().extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e.is_regular_file() && ext == ".PAT" && e.file_size() > 335;
}

// The least any rip of the patches in `folder` can do: each patch read once, each waveform
// written as a file of its own in `out` in one write (a bare 44-byte header before the data,
// nothing converted). `made` counts on from its value; false on a failure. `unnamed`: each
// output made without a name and linked in once written (O_TMPFILE), so that a killed run
// leaves no partial file, as the program's own creates are; the medium's price of that safety.
inline bool FloorRip(const std::filesystem::path& folder, const std::filesystem::path& out,
                     int& made, bool unnamed = false) {
  const int outFd = unnamed ? open(out.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  if (unnamed && outFd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{outFd};
  std::vector<uint8_t> patch, file;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!IsListedPatch(e)) continue;
    const int in = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (fstat(in, &st) != 0) {
      close(in);
      return false;
    }
    patch.resize(static_cast<size_t>(st.st_size));
    const bool whole = read(in, patch.data(), patch.size()) == static_cast<ssize_t>(patch.size());
    close(in);
    if (!whole || patch.size() < 239) return false;
    const int waves = patch[85] | patch[86] << 8;
    size_t at = 239;  // the first wave header
    for (int w = 0; w < waves && at + 96 <= patch.size(); ++w) {
      const size_t size = patch[at + 8] | patch[at + 9] << 8 | patch[at + 10] << 16 |
                          static_cast<size_t>(patch[at + 11]) << 24;
      const size_t data = at + 96;
      if (data + size > patch.size()) return false;
      file.assign(44, 0);
      file.insert(file.end(), patch.begin() + static_cast<std::ptrdiff_t>(data),
                  patch.begin() + static_cast<std::ptrdiff_t>(data + size));
      const std::string leaf = std::to_string(made) + ".WAV";
      const std::filesystem::path name = out / leaf;
      const int o = unnamed ? openat(outFd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666)
                            : open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (o < 0) return false;
      bool written = write(o, file.data(), file.size()) == static_cast<ssize_t>(file.size());
      if (written && unnamed) written = linkat(o, "", outFd, leaf.c_str(), AT_EMPTY_PATH) == 0;
      if (close(o) != 0 || !written) return false;
      ++made;
      at = data + size;
    }
  }
  return true;
}

// Lets the file system finish with what the last round removed (a journal commit, discards)
// before the next round is timed, so that no job pays for the one before it.
inline void Settle(const std::filesystem::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

}  // namespace bench
