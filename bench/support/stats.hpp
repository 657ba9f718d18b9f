#pragma once
// The statistics every benchmark reports.

#include <algorithm>
#include <vector>

namespace sorvane::bench {

// The middle value (the upper one of the two middles for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace sorvane::bench
