// The goals a benchmark prints at its end: each a ratio of this run against its limit.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Goal {
  std::string what;
  double ratio;
  double limit;  // at most
};

// Prints every goal, met or not, and the verdict; false when one is not met.
inline bool PrintGoals(const std::vector<Goal>& goals, bool failed) {
  bool met = true;
  std::printf("goals (ratio, at most):\n");
  for (const Goal& g : goals) {
    const bool ok = g.ratio <= g.limit;
    met = met && ok;
    std::printf("  %-62s %6.2f  (%.2f)  %s\n", g.what.c_str(), g.ratio, g.limit,
                ok ? "met" : "NOT met");
  }
  std::printf("%s\n", failed ? "a job failed (see above)"
                      : met  ? "every goal met"
                             : "not every goal met (see above)");
  return met;
}

}  // namespace bench
