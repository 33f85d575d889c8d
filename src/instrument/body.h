// The bytes of an output file: its own (heads, records, texts) held in memory, and its sample
// data, which can be as large as the patch, made block by block while the file is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {
class InputFile;
}

namespace inst {

// Takes the next bytes of a file.
using Sink = std::function<void(const uint8_t* bytes, size_t n)>;

// Frames are read, converted and handed on this many at a time: the memory a sample costs
// while it is written, whatever its length.
inline constexpr size_t kBlockFrames = size_t{1} << 16;

struct FileBody {
  // `size` bytes made by `write`, placed before bytes[at].
  struct Stream {
    size_t at = 0;
    uint64_t size = 0;
    std::function<void(const Sink&)> write;
  };
  std::vector<uint8_t> bytes;
  std::vector<Stream> streams;  // in file order

  FileBody() = default;
  explicit FileBody(std::vector<uint8_t> whole) : bytes(std::move(whole)) {}
  uint64_t Size() const;
  // The whole file to `sink`, in order. A stream that gives other than its size is a fault of
  // its writer (std::logic_error): the sizes in the heads would lie.
  void Write(const Sink& sink) const;
  std::vector<uint8_t> Whole() const;
};

// `size` bytes from offset `from` of `file`, opened from `hostPath` and kept open, read block by
// block as the body is written (placed before bytes[at]). The writing fails, naming the file, when
// the file was cut, written to or replaced at its name since it was opened.
FileBody::Stream StretchOfFile(std::shared_ptr<const host::InputFile> file,
                               const std::string& hostPath, size_t at, uint64_t from,
                               uint64_t size);

// A copy of a host file, read block by block as it is written (a file that is no longer what
// it was then fails the writing). Returns "" or why it cannot be read.
std::string CopyOfFile(const std::string& hostPath, FileBody& out);

}  // namespace inst
