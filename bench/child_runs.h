// What the benchmarks that time the real binary share: a program run as a child process with
// its peak memory, and the bytes a run left in its output.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Runs args (standard error to /dev/null, standard output to `stdoutTo` when given) and waits;
// false unless it ends with status 0. `peakKb`: the largest resident set of it or of the
// largest of its own children, in kB.
inline bool Spawn(const std::vector<std::string>& args, long& peakKb,
                  const std::filesystem::path& stdoutTo = {}) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> av;
    for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (!stdoutTo.empty()) {
      const int fd = open(stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execvp(av[0], av.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  peakKb = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bytes of a file, or of every file below a directory.
inline uint64_t TreeBytes(const std::filesystem::path& p) {
  if (std::filesystem::is_regular_file(p)) return std::filesystem::file_size(p);
  uint64_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(p))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// What each labelled run took at most and left behind.
struct RunRecords {
  std::map<std::string, long> peakKb;
  std::map<std::string, uint64_t> outBytes;
};

// Times `args` as one iteration each, `out` removed before every run (untimed); standard
// output to `out` with `toStdout`. Records the peak memory and the bytes left in `out`.
inline void TimeRuns(benchmark::State& state, RunRecords& records, const std::string& label,
                     const std::filesystem::path& out, const std::vector<std::string>& args,
                     bool toStdout = false) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
    long kb = 0;
    if (!Spawn(args, kb, toStdout ? out : std::filesystem::path())) {
      state.SkipWithError(("failed: " + label).c_str());
      return;
    }
    peak = std::max(peak, kb);
  }
  records.peakKb[label] = std::max(records.peakKb[label], peak);
  records.outBytes[label] = TreeBytes(out);
}

}  // namespace bench
