// What the subcommands share: the patch files named on the command line, and the DOS machine
// through which they are read and converted with the full screen's own reader and writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patch/layout.h"

namespace cli {

// Where inputs lie: one for all the patches of a directory, which a collection has by the
// thousand.
struct InputDir {
  std::string shown;   // the directory as the user's argument leads to it, for messages
  std::string dir;     // the host directory (real path)
  std::string relDir;  // below the argument's directory ("" or "a/b"), for -r
  bool whole = false;  // `shown` is the input's whole path (a file named as it is)
};

struct Input {
  std::shared_ptr<const InputDir> at;
  std::string name;  // host file name

  // The host path as the user's argument leads to it, for messages.
  std::string Path() const;
  // The host directory that holds it (real path).
  const std::string& Dir() const { return at->dir; }
  // Its directory below the argument's directory ("" or "a/b"), for -r.
  const std::string& RelDir() const { return at->relDir; }
};

// A private directory holding the inputs that had to be read whole first; removed with it.
struct Spool {
  std::string dir;
  ~Spool();
};

// A new private directory under $TMPDIR (absolute) or /tmp: 0 or errno.
int MakePrivateDir(std::string& made);

struct Inputs {
  std::vector<Input> files;
  std::vector<std::string> failures;  // "PATH: reason" for arguments that name nothing usable
  std::shared_ptr<Spool> spool;
};

// The patch files of the arguments: a file as it is; a directory's files whose names end in
// ".pat" (any case), with `recursive` those of its whole tree (links to directories are not
// followed), in sorted order. "-" (standard input), a pipe or a device is read whole into a
// private copy of the same name first ("stdin" for "-"); a directory without patches is a
// failure.
Inputs Gather(const std::vector<std::string>& paths, bool recursive);

// The DOS machine of one patch directory: D: is the patch's directory and, for conversions with
// the full screen's names, F: the output directory. Booted again only when they change.
class Machine {
 public:
  void Mount(const std::string& inDir, const std::string& outDir = {});
  // The patch's DOS name in D: ("" when it has none).
  std::string DosName(const std::string& hostName) const;

 private:
  std::string in_, out_;
  bool booted_ = false;
};

struct ReadPatch {
  std::string dosName;
  patchfile::Layout layout;
  std::string error;  // why it could not be read at all
};
// Reads the patch `in` through the DOS layer (Mount first).
ReadPatch Read(const Input& in, const Machine& m);

// "No such file or directory", for DOS error numbers in messages.
std::string DosErrorText(int err);

}  // namespace cli
