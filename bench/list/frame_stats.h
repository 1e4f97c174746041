// Summary figures of the frame times a list benchmark collected.
#pragma once

#include <algorithm>
#include <vector>

namespace tamlo::bench {

struct FrameStats {
  double max = 0, p50 = 0, p99 = 0, mean = 0;
};

inline FrameStats frameStats(std::vector<double> v) {
  FrameStats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.max = v.back();
  s.p50 = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  double sum = 0;
  for (double x : v) sum += x;
  s.mean = sum / static_cast<double>(v.size());
  return s;
}

}  // namespace tamlo::bench
