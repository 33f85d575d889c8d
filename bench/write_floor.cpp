// The floor of a job that reads files and writes many: each input read once, whole, and each
// output written in one write, under its name and folder, with nothing converted and no library
// of ours (the C library alone, so that starting it costs what starting cat costs).
// Usage: write_floor MANIFEST OUT, the manifest a line per file: "in PATH" or "out SIZE REL".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ReadWhole(const char* path, char*& buf, size_t& room) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  const auto size = static_cast<size_t>(st.st_size);
  if (size > room) {
    std::free(buf);
    buf = static_cast<char*>(std::malloc(size));
    room = buf ? size : 0;
  }
  size_t got = 0;
  while (buf && got < size) {
    const ssize_t r = read(fd, buf + got, size - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return close(fd) == 0 && got == size;
}

// The folders of `rel` below `out`, made where missing.
bool Folders(const char* out, const char* rel) {
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%s", out, rel);
  for (char* p = path + std::strlen(out) + 1; (p = std::strchr(p, '/')) != nullptr; ++p) {
    *p = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return false;
    *p = '/';
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor MANIFEST OUT\n");
    return 2;
  }
  FILE* manifest = std::fopen(argv[1], "r");
  if (!manifest || (mkdir(argv[2], 0777) != 0 && errno != EEXIST)) return 1;
  char* data = nullptr;  // the last input read: the bytes every output is written from
  size_t room = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, manifest)) {
    line[std::strcspn(line, "\n")] = '\0';
    if (std::strncmp(line, "in ", 3) == 0) {
      if (!ReadWhole(line + 3, data, room)) return 1;
      continue;
    }
    char* rel = nullptr;
    const size_t size = std::strtoull(line + 4, &rel, 10);
    if (std::strncmp(line, "out ", 4) != 0 || *rel++ != ' ' || !Folders(argv[2], rel)) return 1;
    if (size > room) {
      char* more = static_cast<char*>(std::realloc(data, size));
      if (!more) return 1;
      std::memset(more + room, 0x55, size - room);
      data = more;
      room = size;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", argv[2], rel);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const bool whole = write(fd, data, size) == static_cast<ssize_t>(size);
    if (close(fd) != 0 || !whole) return 1;
  }
  std::free(data);
  return std::fclose(manifest) == 0 ? 0 : 1;
}
