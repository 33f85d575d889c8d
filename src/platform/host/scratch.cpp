// A temporary file for bytes that go out later: unnamed where the file system allows it, its
// name removed at once where not, so that nothing stays behind however the run ends.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/host.h"

namespace host {

namespace {

// $TMPDIR when it is an absolute path, as the command line takes it everywhere, else /tmp.
std::string TempDir() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir == '/' ? dir : "/tmp";
}

}  // namespace

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
}

int ScratchFile::Create() {
  dir_ = TempDir();
  fd_ = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return 0;
  const int unnamed = errno;
  // A file system without unnamed files: a private name, gone as soon as the file is open.
  if (unnamed != EOPNOTSUPP && unnamed != EISDIR && unnamed != EINVAL) return unnamed;
  std::string path = dir_ + "/.torvek-scratch-XXXXXX";
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) return errno;
  if (unlink(path.c_str()) != 0) {
    const int err = errno;
    close(fd_);
    fd_ = -1;
    return err;
  }
  return 0;
}

int ScratchFile::Append(const void* data, size_t n) {
  if (fd_ < 0)
    if (const int err = Create()) return err;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < n;) {
    const ssize_t w = pwrite(fd_, p + done, n - done, static_cast<off_t>(size_ + done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    done += static_cast<size_t>(w);
  }
  size_ += n;
  return 0;
}

int ScratchFile::CopyTo(int fd) const {
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(kBlock, size_)));
  for (uint64_t at = 0; at < size_;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(block.size(), size_ - at));
    const ssize_t r = pread(fd_, block.data(), want, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EIO;  // cut by someone else
    if (const int err = WriteAll(fd, block.data(), static_cast<size_t>(r))) return err;
    at += static_cast<uint64_t>(r);
  }
  return 0;
}

}  // namespace host
