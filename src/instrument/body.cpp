/*
 * Builds an output file from bytes held in memory and streams that produce their data only during
 * writing. Write merges the two in order, and Size and Whole follow the same layout. StretchOfFile
 * and CopyOfFile make streams backed by host files, so a read error surfaces as a ReadFailure
 * thrown out of Write, after the sink may already have received part of the file.
 */
#include "instrument/body.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "host/host.h"
#include "instrument/patch_image.h"

namespace inst {

uint64_t FileBody::Size() const {
  uint64_t n = bytes.size();
  for (const Stream& s : streams) n += s.size;
  return n;
}

void FileBody::Write(const Sink& sink) const {
  size_t at = 0;
  for (const Stream& s : streams) {
    // Streams must be sorted by `at`. Two with the same `at` follow each other directly, with no
    // held bytes between them.
    if (s.at > at) sink(bytes.data() + at, s.at - at);
    at = s.at;
    uint64_t given = 0;
    s.write([&](const uint8_t* p, size_t n) {
      given += n;
      // Checked before the sink is called, so bytes beyond the declared size are never passed on.
      if (given > s.size) throw std::logic_error("a stream longer than its size");
      sink(p, n);
    });
    if (given != s.size) throw std::logic_error("a stream shorter than its size");
  }
  if (bytes.size() > at) sink(bytes.data() + at, bytes.size() - at);
}

std::vector<uint8_t> FileBody::Whole() const {
  std::vector<uint8_t> out;
  out.reserve(Size());
  Write([&out](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

FileBody::Stream StretchOfFile(std::shared_ptr<const host::InputFile> file,
                               const std::string& hostPath, size_t at, uint64_t from,
                               uint64_t size) {
  return {at, size, [file = std::move(file), hostPath, from, size](const Sink& sink) {
            std::vector<uint8_t> block(std::min<uint64_t>(size, 2 * kBlockFrames));
            int err = 0;
            for (uint64_t done = 0; err == 0 && done < size; done += block.size()) {
              // The last block is cut to what remains: 300000 bytes are read as 131072, 131072 and
              // 37856.
              const auto n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
              if ((err = file->ReadAt(from + done, block.data(), n)) == 0) sink(block.data(), n);
            }
            std::string why = err == EIO ? "shorter than when it was read"
                              : err != 0 ? host::ErrorText(err)
                                         : "";
            // Tested after the last read, so that a write made while the blocks were being read is
            // caught too.
            if (why.empty() && file->Changed()) why = "changed since it was read";
            if (why.empty()) {
              host::InputFile now;
              // The open handle keeps reading the old file after a rename over its name, so the
              // name is opened again and its identity compared.
              if (now.Open(hostPath) != 0 || now.Device() != file->Device() ||
                  now.Inode() != file->Inode())
                why = "replaced since it was read";
            }
            if (!why.empty()) throw ReadFailure(hostPath + ": cannot be read (" + why + ")");
          }};
}

std::string CopyOfFile(const std::string& hostPath, FileBody& out) {
  host::InputFile in;
  if (const int err = in.Open(hostPath)) return host::ErrorText(err);
  const uint64_t size = in.Size(), dev = in.Device(), ino = in.Inode();
  out = FileBody{};
  // The stream holds just the path, size and identity, and opens the file anew at each write.
  out.streams.push_back(
      {0, size, [hostPath, size, dev, ino](const Sink& sink) {
         host::InputFile f;
         int err = f.Open(hostPath);
         // A different file at the same path is reported as a stale handle before any byte is
         // copied.
         if (err == 0 && (f.Device() != dev || f.Inode() != ino)) err = ESTALE;
         std::vector<uint8_t> block(std::min<uint64_t>(size, 2 * kBlockFrames));
         for (uint64_t at = 0; err == 0 && at < size; at += block.size()) {
           const auto n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
           if ((err = f.ReadAt(at, block.data(), n)) == 0) sink(block.data(), n);
         }
         if (err != 0)
           throw ReadFailure(hostPath + ": cannot be read (" + host::ErrorText(err) + ")");
       }});
  return "";
}

}  // namespace inst
