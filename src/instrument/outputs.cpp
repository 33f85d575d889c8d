#include "instrument/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/version.h"
#include "host/host.h"
#include "instrument/riff.h"
#include "instrument/writers.h"
#include "tracker/tracker.h"

namespace inst {
namespace fs = std::filesystem;

namespace {

std::string Two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

bool ParseInstrumentKind(const std::string& w, InstrumentKind& k) {
  if (w == "sample")
    k = InstrumentKind::Sample;
  else if (w == "sfz")
    k = InstrumentKind::Sfz;
  else if (w == "sf2")
    k = InstrumentKind::Sf2;
  else if (w == "xi")
    k = InstrumentKind::Xi;
  else if (w == "iti")
    k = InstrumentKind::Iti;
  else
    return false;
  return true;
}

std::vector<OutFile> PlanInstrument(const PatchImage& patch, const Instrument& in,
                                    const std::string& stem, InstrumentKind kind) {
  std::vector<OutFile> files;
  if (kind != InstrumentKind::Sample && in.samples.empty()) throw FormatLimit(kNothingPlays);
  switch (kind) {
    case InstrumentKind::Sample:
      for (size_t i = 0; i < patch.waves.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        // No reader opens a WAV of 0 Hz.
        if (patch.waves[i].h.sampleRate == 0)
          throw FormatLimit("waveform " + std::to_string(n) +
                            ": a sample rate of 0 Hz, which a WAV file cannot hold");
        files.push_back(
            {stem + "-" + Two(n) + ".sample.wav", WavBody(SampleWav(patch.waves[i], in, n))});
      }
      break;
    case InstrumentKind::Sfz: {
      std::vector<std::string> paths;
      const std::string safe = SfzSafeName(stem);
      for (size_t i = 0; i < in.samples.size(); ++i) {
        const Sample& s = in.samples[i];
        const std::string rel = safe + "/" + safe + "-" + Two(s.wave) + ".wav";
        const bool eight = !patch.waves[static_cast<size_t>(s.wave - 1)].SixteenBit();
        files.push_back({rel, WavBody(ProcessedWav(s, eight, in, static_cast<int>(i)))});
        paths.push_back(rel);
      }
      std::string header = "// " + CommentText(stem) + ": " + CommentText(in.name) +
                           "\n// made by TORVEK " TORVEK_VERSION " from a GF1 patch\n\n";
      const std::string text = BuildSfz(in, paths, header);
      files.insert(files.begin(), OutFile{stem + ".sfz", FileBody({text.begin(), text.end()})});
      break;
    }
    case InstrumentKind::Sf2: {
      Sf2Preset p{stem, 0, 0, {&in}};
      files.push_back({stem + ".sf2", Sf2Body(stem, {p})});
      break;
    }
    case InstrumentKind::Xi:
      files.push_back(
          {stem + ".xi", tracker::WriteXi(tracker::MakePlan(patch, in, tracker::Format::Xi))});
      break;
    case InstrumentKind::Iti:
      files.push_back(
          {stem + ".iti", tracker::WriteIti(tracker::MakePlan(patch, in, tracker::Format::Iti))});
      break;
  }
  return files;
}

std::string Guarded(const std::function<void()>& build) {
  try {
    build();
  } catch (const std::length_error& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return "not enough memory to build it";
  } catch (const ReadFailure& e) {
    return e.what();
  }
  return "";
}

namespace {

// Bytes gathered for one write: small records, heads and short samples go out together;
// blocks of sample data of this size or more go out as they come.
constexpr size_t kWriteSize = size_t{1} << 20;
constexpr size_t kWriteDirect = size_t{1} << 16;
// Progress is told after this many bytes.
constexpr uint64_t kProgressStep = uint64_t{4} << 20;

}  // namespace

std::string WriteBody(const FileBody& body, const BlockWriter& write,
                      const std::function<void(uint64_t n)>& progress) {
  struct Stop {};  // a write failed: nothing more is read
  std::vector<uint8_t> buf;
  buf.reserve(static_cast<size_t>(std::min<uint64_t>(kWriteSize, body.Size())));
  int err = 0;
  uint64_t told = 0, done = 0;
  auto flush = [&](const uint8_t* p, size_t n) {
    if (n == 0) return;
    if ((err = write(p, n)) != 0) throw Stop{};
    done += n;
    if (progress && done - told >= kProgressStep) {
      progress(done - told);
      told = done;
    }
  };
  const std::string why = Guarded([&] {
    try {
      body.Write([&](const uint8_t* p, size_t n) {
        if (buf.size() + n > kWriteSize) {
          flush(buf.data(), buf.size());
          buf.clear();
        }
        if (n >= kWriteDirect) {
          flush(buf.data(), buf.size());
          buf.clear();
          flush(p, n);
        } else {
          buf.insert(buf.end(), p, p + n);
        }
      });
      flush(buf.data(), buf.size());
    } catch (const Stop&) {
    }
  });
  if (progress && done > told) progress(done - told);
  if (!why.empty()) return why;
  return err != 0 ? host::ErrorText(err) : "";
}

std::string WriteOutputs(const std::string& dir, const std::vector<OutFile>& files, bool force,
                         const WriteProgress& progress) {
  std::error_code ec;
  const fs::path root(dir.empty() ? "." : dir);
  // Nothing can be in the way in a folder that is not there: one look at it, not one a file
  // (a new bank's hundreds of samples).
  std::map<fs::path, bool> missing;
  auto absent = [&](const fs::path& folder) {
    auto [it, fresh] = missing.try_emplace(folder, false);
    if (fresh) {
      std::error_code folderEc;
      it->second = !fs::exists(fs::symlink_status(folder, folderEc)) &&
                   (folderEc == std::errc::no_such_file_or_directory || !folderEc);
    }
    return it->second;
  };
  for (const OutFile& f : files) {
    const fs::path p = root / f.path;
    if (absent(p.parent_path())) continue;
    const auto st = fs::symlink_status(p, ec);
    if (!ec && fs::exists(st) && !force) return p.string() + " exists (use --force to replace it)";
    if (!ec && fs::is_directory(st)) return p.string() + " is a directory";
  }
  uint64_t total = 0, done = 0;
  for (const OutFile& f : files) total += f.body.Size();
  fs::create_directories(root, ec);
  if (ec) return root.string() + ": " + ec.message();
  // Every file is staged, placed and, on failure, removed relative to the directory held open,
  // so a directory renamed meanwhile keeps nothing of ours. A file for a folder below it is
  // staged in it too and moved down when placed: a bank has any number of folders, and the
  // end-signal cleanup finds every staged file that has a name there.
  host::OutputDir top;
  if (const int err = top.Open(root.string())) return root.string() + ": " + host::ErrorText(err);
  std::set<std::string> folders;
  // Unnamed until all are placed, where the file system allows it: then even a run killed
  // meanwhile leaves nothing.
  std::vector<std::unique_ptr<host::StagedFile>> staged;
  for (const OutFile& f : files) {
    // A new file of its own: a name planted there beforehand is refused, never written through.
    auto file = std::make_unique<host::StagedFile>();
    std::string why;
    int err = file->Create(top);
    if (err == 0) {
      why = WriteBody(
          f.body, [&](const uint8_t* p, size_t n) { return file->Write(p, n); },
          [&](uint64_t n) {
            done += n;
            if (progress) progress(done, total);
          });
      if (why.empty()) err = file->Close();
    }
    if (err != 0 || !why.empty())
      return (root / f.path).string() + ": " + (why.empty() ? host::ErrorText(err) : why);
    staged.push_back(std::move(file));
  }
  // Whole or not at all, also when an end signal comes.
  const host::EndSignalsHeld held;
  for (size_t k = 0; k < staged.size(); ++k) {
    // The output directory is the user's; the folders below it are ours, never links, made
    // only now, so that nothing of an output is there before it is whole.
    const std::string folder = fs::path(files[k].path).parent_path().string();
    std::string why;
    if (!folder.empty() && folders.insert(folder).second) why = top.MakeFolders(folder);
    // A name there, a link too, is replaced, never written through.
    if (const int err = why.empty() ? staged[k]->Place(files[k].path, true) : 0; err != 0)
      why = (root / files[k].path).string() + ": " + host::ErrorText(err);
    if (!why.empty()) {
      // The files placed already go too.
      for (size_t m = 0; m < k; ++m) top.Remove(files[m].path);
      return why;
    }
  }
  return "";
}

}  // namespace inst
