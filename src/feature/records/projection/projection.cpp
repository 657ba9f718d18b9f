#include "feature/records/projection/projection.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace sorvane::records {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

std::vector<focus::AttributionSlice> project_multidevice_spans(const std::vector<ProjectionSpan>& spans,
                                                               std::int64_t range_start, std::int64_t range_end,
                                                               const std::optional<std::set<std::string>>& devices,
                                                               const std::vector<std::int64_t>& extra_cuts) {
  std::vector<focus::AttributionSlice> out;
  if (range_start >= range_end || (devices && devices->empty())) return out;
  struct Kept {
    const ProjectionSpan* span;
    std::int64_t start, end;
  };
  std::vector<Kept> kept;
  for (const auto& s : spans) {
    if (s.rejected || (devices && !devices->contains(s.device_id))) continue;
    const std::int64_t a = std::max(s.start_ms, range_start), b = std::min(s.end_ms, range_end);
    if (a < b) kept.push_back({&s, a, b});
  }
  if (kept.empty()) return out;
  std::set<std::int64_t> cuts{range_start, range_end};
  std::map<std::int64_t, std::vector<std::size_t>> starting, ending;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    cuts.insert(kept[i].start);
    cuts.insert(kept[i].end);
    starting[kept[i].start].push_back(i);
    ending[kept[i].end].push_back(i);
  }
  for (auto c : extra_cuts) {
    if (c > range_start && c < range_end) cuts.insert(c);
  }
  // The representative of a device is the span whose record began earliest.
  auto order = [&](std::size_t a, std::size_t b) {
    const auto& x = *kept[a].span;
    const auto& y = *kept[b].span;
    return std::tie(x.record_started_ms, x.client_event_id, x.record_id, a) <
           std::tie(y.record_started_ms, y.client_event_id, y.record_id, b);
  };
  using Active = std::set<std::size_t, decltype(order)>;
  std::map<std::string, Active> active;
  std::vector<std::pair<std::string, std::size_t>> signature;
  std::int64_t run = 0;
  for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
    const std::int64_t t0 = *it, t1 = *std::next(it);
    if (auto e = ending.find(t0); e != ending.end()) {
      for (auto i : e->second) {
        auto d = active.find(kept[i].span->device_id);
        if (d == active.end()) continue;
        d->second.erase(i);
        if (d->second.empty()) active.erase(d);
      }
    }
    if (auto s = starting.find(t0); s != starting.end()) {
      for (auto i : s->second) active.try_emplace(kept[i].span->device_id, order).first->second.insert(i);
    }
    if (active.empty()) {
      run = 0;
      signature.clear();
      continue;
    }
    std::vector<std::pair<std::string, std::size_t>> now;
    for (const auto& [device, set] : active) now.emplace_back(device, *set.begin());
    if (now != signature) {
      run = 0;
      signature = now;
    }
    const auto k = static_cast<std::int64_t>(now.size());
    const std::int64_t y = run + (t1 - t0);
    focus::AttributionSlice slice{t0, t1, run, {}};
    for (std::int64_t e = 0; e < k; ++e) {
      const std::int64_t share = (floor_div(y, k) + (e < floor_mod(y, k) ? 1 : 0)) -
                                 (floor_div(run, k) + (e < floor_mod(run, k) ? 1 : 0));
      const auto& [device, idx] = now[std::size_t(e)];
      slice.shares.push_back({kept[idx].span->record_id, device, share});
    }
    out.push_back(std::move(slice));
    run = y;
  }
  return out;
}

}  // namespace sorvane::records
