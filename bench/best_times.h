// What the benchmarks with ratios share: the best time of each benchmark, and runs whose
// repetitions come in random order.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps each benchmark's best mean real time per iteration (seconds) over its repetitions, by its
// registered name: the best repetition is the one least disturbed by whatever else the machine
// runs.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      std::string name = r.benchmark_name();
      for (const char* suffix : {"/min_time", "/manual_time", "/real_time", "/repeats"}) {
        name = name.substr(0, name.find(suffix));
      }
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto [it, fresh] = times.emplace(name, t);
      if (!fresh) it->second = std::min(it->second, t);
      all[name].push_back(t);
    }
  }
  // The median of its repetitions, the figure a busy moment moves least; 0 when it did not run.
  double Median(const std::string& name) const {
    for (const auto& [n, ts] : all)
      if (n == name || n.rfind(name + "/", 0) == 0) {
        std::vector<double> v = ts;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      }
    return 0.0;
  }
  // The best time of the benchmark registered as `name` (the reporter's names carry the
  // iteration count after it); 0 when it did not run.
  double Best(const std::string& name) const {
    for (const auto& [n, t] : times)
      if (n == name || n.rfind(name + "/", 0) == 0) return t;
    return 0.0;
  }
  std::map<std::string, double> times;
  std::map<std::string, std::vector<double>> all;
};

// Runs every registered benchmark with `reporter`. With `interleaved`, five repetitions of all of
// them in random order, so that a busy moment cannot favour one side of a ratio; flags given on
// the command line come after and win.
inline void Run(int argc, char** argv, BestTimes& reporter, bool interleaved) {
  std::vector<char*> args{argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=5";
  if (interleaved) {
    args.push_back(interleave);
    args.push_back(repetitions);
  }
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace bench
