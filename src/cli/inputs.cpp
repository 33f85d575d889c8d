#include "cli/inputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "dos/dos.h"
#include "host/host.h"

namespace cli {

namespace {

bool EndsInPat(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".pat";
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// Returns whether the directory has subdirectories.
bool Walk(const std::string& shownDir, const std::string& realDir, const std::string& rel,
          bool recursive, Inputs& out) {
  std::vector<host::Entry> entries;
  if (int err = host::ListEntries(realDir, entries)) {
    out.failures.push_back(shownDir + ": " + host::ErrorText(err));
    return false;
  }
  bool hasSubdirs = false;
  std::vector<std::string> subdirs;
  std::shared_ptr<const InputDir> here;
  for (const host::Entry& e : entries) {
    const std::string& n = e.name;
    // Our own files in the making, should an output tree lie inside the input tree.
    if (host::IsStageName(n)) continue;
    const std::string full = Join(realDir, n);
    // A look at each entry of a large folder costs more than reading its patches' headers.
    host::PathInfo info;
    info.kind = e.kind;
    if (e.kind == host::Kind::Missing) info = host::Inspect(full);
    // An entry that cannot be looked at (a directory without search permission, a path past
    // the system's length) is named, not silently left out.
    if (info.kind == host::Kind::Missing && info.err != 0 && info.err != ENOENT) {
      if (EndsInPat(n) || recursive)
        out.failures.push_back(Join(shownDir, n) + ": " + host::ErrorText(info.err));
      continue;
    }
    if (info.kind == host::Kind::File && EndsInPat(n)) {
      if (!here) here = std::make_shared<const InputDir>(InputDir{shownDir, realDir, rel});
      out.files.push_back({here, n});
    } else if (info.kind == host::Kind::Dir) {
      hasSubdirs = true;
      if (recursive && !info.link) subdirs.push_back(n);
    }
  }
  for (const std::string& d : subdirs)
    Walk(Join(shownDir, d), Join(realDir, d), Join(rel, d), recursive, out);
  return hasSubdirs;
}

// What one read of a patch's headers takes at a time.
constexpr uint32_t kHeaderBlock = 16 * 1024;

// Patches are at most 4 GiB: their sizes and offsets are 32-bit.
constexpr uint64_t kPatchLimit = 0xFFFFFFFFull;

// Reads an input that is no regular file (or "-") whole into the spool: false with the failure.
bool SpoolInput(const std::string& p, Inputs& out) {
  if (!out.spool) {
    std::string made;
    if (int err = MakePrivateDir(made)) {
      out.failures.push_back(p + ": cannot keep a copy to read it: " + host::ErrorText(err));
      return false;
    }
    out.spool = std::make_shared<Spool>();
    out.spool->dir = made;
  }
  std::vector<uint8_t> bytes;
  if (int err = host::ReadWhole(p, kPatchLimit, bytes)) {
    out.failures.push_back(
        p + ": " +
        (err == EFBIG ? std::string("larger than a patch can be") : host::ErrorText(err)));
    return false;
  }
  // One folder per input: two inputs may share a name.
  const std::string dir = Join(out.spool->dir, std::to_string(out.files.size()));
  const size_t slash = p.rfind('/');
  const std::string name =
      p == "-" ? "stdin" : p.substr(slash == std::string::npos ? 0 : slash + 1);
  if (int err = host::MakeDirs(dir); err != 0 || name.empty()) {
    out.failures.push_back(p + ": cannot keep a copy to read it: " + host::ErrorText(err));
    return false;
  }
  if (int err = host::WriteNewFile(Join(dir, name), bytes)) {
    out.failures.push_back(p + ": cannot keep a copy to read it: " + host::ErrorText(err));
    return false;
  }
  out.files.push_back(
      {std::make_shared<const InputDir>(InputDir{p, host::RealPath(dir), "", true}), name});
  return true;
}

}  // namespace

Inputs Gather(const std::vector<std::string>& paths, bool recursive) {
  Inputs out;
  for (const std::string& p : paths) {
    const host::PathInfo info = host::Inspect(p);
    if (info.kind == host::Kind::Dir) {
      int err = 0;
      const std::string real = host::RealPath(p, &err);
      if (real.empty()) {
        out.failures.push_back(p + ": " + host::ErrorText(err ? err : ENOENT));
        continue;
      }
      const size_t before = out.files.size(), failed = out.failures.size();
      const bool hasSubdirs = Walk(p, real, "", recursive, out);
      if (out.files.size() == before && out.failures.size() == failed)
        out.failures.push_back("no patches in " + p +
                               (hasSubdirs && !recursive ? " (subfolders need -r)" : ""));
    } else if (p == "-" || info.kind == host::Kind::Other) {
      if (p == "-" && std::any_of(out.files.begin(), out.files.end(),
                                  [](const Input& in) { return in.Path() == "-"; })) {
        out.failures.push_back("-: standard input named more than once");
        continue;
      }
      SpoolInput(p, out);
    } else if (info.kind == host::Kind::File) {
      // The directory's real path; the name stays the one given (it may be a link).
      const size_t slash = p.rfind('/');
      const std::string parent = slash == std::string::npos ? "." : p.substr(0, slash + 1);
      int err = 0;
      const std::string dir = host::RealPath(parent, &err);
      const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
      if (dir.empty() || name.empty()) {
        // A directory whose full path is longer than the system's limit exists all the same.
        out.failures.push_back(p + ": " + host::ErrorText(err ? err : ENOENT));
        continue;
      }
      out.files.push_back({std::make_shared<const InputDir>(InputDir{p, dir, "", true}), name});
    } else if (info.kind == host::Kind::Missing) {
      out.failures.push_back(p + ": " + host::ErrorText(info.err));
    }
  }
  return out;
}

int MakePrivateDir(std::string& made) {
  const char* tmp = std::getenv("TMPDIR");
  return host::MakeTempDir(tmp && *tmp == '/' ? tmp : "/tmp", "torvek-", made);
}

Spool::~Spool() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void Machine::Mount(const std::string& inDir, const std::string& outDir) {
  if (booted_ && inDir == in_ && outDir == out_) return;
  dos::MachineConfig cfg;
  cfg.drives['A'] = dos::Drive{};
  cfg.drives['D'] = dos::Drive{inDir};
  if (!outDir.empty()) cfg.drives['F'] = dos::Drive{outDir};
  cfg.startHostDir = inDir;
  dos::Boot(cfg);
  in_ = inDir;
  out_ = outDir;
  booted_ = true;
}

std::string Machine::DosName(const std::string& hostName) const {
  return dos::DosNameOf(in_, hostName);
}

std::string Input::Path() const {
  return at->whole ? at->shown : Join(at->shown, name);
}

std::string DosErrorText(int err) {
  switch (err) {
    case dos::kFileNotFound:
      return "no such file";
    case dos::kPathNotFound:
      return "no such directory";
    case dos::kTooManyOpenFiles:
      return "too many open files";
    case dos::kAccessDenied:
      return "permission denied";
    case dos::kInsufficientMemory:
      return "out of memory";
    case dos::kNotReady:
      return "device not ready";
    case dos::kWriteFault:
      return "write fault (I/O error)";
    case dos::kReadFault:
      return "read fault (I/O error)";
    case dos::kDiskRead:
      return "the file is shorter than its headers say";
    case dos::kDiskWrite:
      return "disk full";
    default:
      return "DOS error " + std::to_string(err);
  }
}

ReadPatch Read(const Input& in, const Machine& m) {
  ReadPatch r;
  r.dosName = m.DosName(in.name);
  if (r.dosName.empty()) {
    r.error = "no DOS name in its directory";
    return r;
  }
  dos::Handle h = dos::kNoHandle;
  if (int err = dos::OpenRead("D:\\" + r.dosName, h)) {
    r.error = DosErrorText(err);
    return r;
  }
  uint32_t size = 0;
  if (int err = dos::FileSize(h, size)) {
    dos::Close(h);
    r.error = DosErrorText(err);
    return r;
  }
  // The headers of a small patch lie in its first few kilobytes: one read for all of them, not
  // one per header. A header beyond the block, or a block that cannot be read whole, is read
  // as it is asked for.
  std::vector<uint8_t> block;
  uint64_t blockAt = 0;
  auto exact = [&](uint64_t off, uint8_t* buf, uint32_t n) {
    return off <= 0xFFFFFFFFu && dos::Seek(h, static_cast<uint32_t>(off)) == dos::kOk &&
           dos::Read(h, buf, n) == dos::kOk;
  };
  r.layout = patchfile::ReadLayout(size, [&](uint64_t off, uint8_t* buf, uint32_t n) {
    if (off < blockAt || off - blockAt + n > block.size()) {
      if (n > kHeaderBlock || off >= size || n > size - off) return exact(off, buf, n);
      const uint64_t want = std::min<uint64_t>(kHeaderBlock, size - off);
      block.resize(static_cast<size_t>(want));
      blockAt = off;
      if (!exact(off, block.data(), static_cast<uint32_t>(want))) {
        block.clear();
        return exact(off, buf, n);
      }
    }
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(off - blockAt), n, buf);
    return true;
  });
  dos::Close(h);
  // The DOS layer counts at most 4 GiB - 1, and nothing past that is read; the messages give
  // the file's real size (the bytes after the last waveform of a padded file, one cut short).
  if (size == 0xFFFFFFFFu) {
    const host::PathInfo info = host::Inspect(Join(in.Dir(), in.name));
    if (info.kind == host::Kind::File && info.size > r.layout.fileSize)
      r.layout.fileSize = info.size;
  }
  return r;
}

}  // namespace cli
