#include "feature/focus/tracker/names.hpp"

#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "feature/focus/document_axis/document_axis.hpp"
#include "feature/focus/tracker/bounded_queue.hpp"
#include "platform/focus/thread_name.hpp"

namespace sorvane::focus {

using platform::focus::ExecutableNames;
using platform::focus::Pid;
using platform::focus::ProcessHandle;
using Instant = async::Clock::Instant;

namespace {

struct PendingState {
  bool queued = false;
  bool fallback_sent = false;
  NameRecordPtr previous;
  Instant since{};
};
struct IdentifiedState {
  bool detail_queued = false;
  ProcessHandle handle;
  NameRecordPtr record;
  Instant since{};
};
struct ResolvedState {
  ProcessHandle handle;  // empty when named without opening the process
  NameRecordPtr record;
  Instant resolved_at{};
};
struct FailedState {
  Instant failed_at{};
};
struct Entry {
  std::variant<PendingState, IdentifiedState, ResolvedState, FailedState> state;
  Instant last_seen{};
};

constexpr std::size_t kQueueCapacity = 64;
constexpr std::size_t kPruneAbove = 32;

NameRecordPtr make_record(ExecutableNames names, std::shared_ptr<const std::string> path, bool provisional) {
  return std::make_shared<const NameRecord>(NameRecord{std::move(names), std::move(path), provisional});
}

}  // namespace

struct IdRequest;
struct DetailRequest;

struct NameClientState {
  NameClientState(NameConfig c, async::Clock& clk, std::shared_ptr<platform::focus::ProcessQueries> q)
      : config(std::move(c)), clock(clk), queries(std::move(q)) {}

  NameConfig config;
  async::Clock& clock;
  std::shared_ptr<platform::focus::ProcessQueries> queries;
  async::Notify changed;

  std::mutex table_mutex;
  std::unordered_map<Pid, Entry> table;
  std::mutex cache_mutex;
  std::unordered_map<std::string, ExecutableNames> cache;
  std::mutex inflight_mutex;
  std::unordered_set<std::string> inflight;

  std::weak_ptr<NameClientState> self;
  std::shared_ptr<BoundedQueue<IdRequest>> identify;
  std::shared_ptr<BoundedQueue<DetailRequest>> detail;
  std::shared_ptr<BoundedQueue<IdRequest>> fallback;

  void wake() {
    changed.notify_waiters();
    changed.notify_one();
    if (config.on_answer) config.on_answer();
  }

  // The state step of an observation, under the table's lock.
  void step(Pid pid, bool force);
};

struct IdRequest {
  std::shared_ptr<NameClientState> client;
  Pid pid = 0;
};
struct DetailRequest {
  std::shared_ptr<NameClientState> client;
  std::string path;
};

struct NameResolver::Impl {
  std::shared_ptr<platform::focus::ProcessQueries> queries;
  async::Clock* clock = nullptr;
  NameConfig config;
  std::shared_ptr<BoundedQueue<IdRequest>> identify = std::make_shared<BoundedQueue<IdRequest>>(kQueueCapacity);
  std::shared_ptr<BoundedQueue<DetailRequest>> detail = std::make_shared<BoundedQueue<DetailRequest>>(kQueueCapacity);
  std::shared_ptr<BoundedQueue<IdRequest>> fallback = std::make_shared<BoundedQueue<IdRequest>>(kQueueCapacity);
  std::vector<std::thread> threads;

  void run_identify();
  void run_detail(std::size_t index);
  void run_fallback();
};

void NameResolver::Impl::run_identify() {
  platform::focus::set_current_thread_name("focus-names");
  while (auto request = identify->receive()) {
    NameClientState& s = *request->client;
    const Instant t = s.clock.now();
    auto opened = s.queries->process_image_path(request->pid);
    auto publish = [&](auto&& next) {
      std::lock_guard lock(s.table_mutex);
      auto it = s.table.find(request->pid);
      if (it == s.table.end()) return false;
      auto* pending = std::get_if<PendingState>(&it->second.state);
      if (!pending) return false;
      if constexpr (std::is_same_v<std::decay_t<decltype(next)>, IdentifiedState>) next.since = pending->since;
      it->second.state = std::move(next);
      return true;
    };
    if (!opened) {
      if (auto exe = s.queries->process_exe_name(request->pid)) {
        publish(ResolvedState{{}, make_record(platform::focus::display_name_from_version_info(std::nullopt, *exe),
                                              nullptr, false),
                              t});
      } else {
        publish(FailedState{t});
      }
      s.wake();
      continue;
    }
    auto path = std::make_shared<const std::string>(std::move(opened->second));
    const std::string key = lower_case_unicode(*path);
    std::optional<ExecutableNames> cached;
    {
      std::lock_guard lock(s.cache_mutex);
      if (auto it = s.cache.find(key); it != s.cache.end()) cached = it->second;
    }
    if (cached) {
      publish(ResolvedState{std::move(opened->first), make_record(std::move(*cached), path, false), t});
      s.wake();
      continue;
    }
    const bool identified =
        publish(IdentifiedState{true, std::move(opened->first),
                                make_record(platform::focus::display_name_from_version_info(std::nullopt, *path), path,
                                            true),
                                {}});
    bool added = false;
    {
      std::lock_guard lock(s.inflight_mutex);
      added = s.inflight.insert(key).second;
    }
    if (added && !detail->try_send(DetailRequest{request->client, *path})) {
      {
        std::lock_guard lock(s.inflight_mutex);
        s.inflight.erase(key);
      }
      if (identified) {
        std::lock_guard lock(s.table_mutex);
        auto it = s.table.find(request->pid);
        if (it != s.table.end()) {
          if (auto* id = std::get_if<IdentifiedState>(&it->second.state)) id->detail_queued = false;
        }
      }
    }
    s.wake();
  }
}

void NameResolver::Impl::run_detail(std::size_t index) {
  platform::focus::set_current_thread_name("focus-names-d" + std::to_string(index));
  while (auto request = detail->receive()) {
    NameClientState& s = *request->client;
    ExecutableNames names = s.queries->version_names(request->path);
    const std::string key = lower_case_unicode(request->path);
    {
      std::lock_guard lock(s.cache_mutex);
      names = s.cache.try_emplace(key, std::move(names)).first->second;
    }
    {
      std::lock_guard lock(s.inflight_mutex);
      s.inflight.erase(key);
    }
    {
      std::lock_guard lock(s.table_mutex);
      const Instant now = s.clock.now();
      for (auto& [pid, entry] : s.table) {
        auto* id = std::get_if<IdentifiedState>(&entry.state);
        if (!id || !id->record->path || lower_case_unicode(*id->record->path) != key) continue;
        auto record = make_record(names, id->record->path, false);
        entry.state = ResolvedState{std::move(id->handle), std::move(record), now};
      }
    }
    s.wake();
  }
}

void NameResolver::Impl::run_fallback() {
  platform::focus::set_current_thread_name("focus-names-fb");
  while (auto request = fallback->receive()) {
    NameClientState& s = *request->client;
    auto exe = s.queries->process_exe_name(request->pid);
    if (!exe) {
      if (s.config.on_answer) s.config.on_answer();
      continue;
    }
    {
      std::lock_guard lock(s.table_mutex);
      auto it = s.table.find(request->pid);
      if (it != s.table.end()) {
        if (auto* pending = std::get_if<PendingState>(&it->second.state)) {
          pending->previous =
              make_record(platform::focus::display_name_from_version_info(std::nullopt, *exe), nullptr, true);
        }
      }
    }
    s.wake();
  }
}

void NameClientState::step(Pid pid, bool force) {
  const Instant now = clock.now();
  auto it = table.find(pid);
  if (it == table.end()) {
    Entry e{PendingState{false, false, nullptr, now}, now};
    it = table.emplace(pid, std::move(e)).first;
    std::get<PendingState>(it->second.state).queued = identify->try_send(IdRequest{self.lock(), pid});
  } else {
    Entry& e = it->second;
    e.last_seen = now;
    auto reidentify = [&](bool fallback_sent, NameRecordPtr previous) {
      const bool queued = identify->try_send(IdRequest{self.lock(), pid});
      e.state = PendingState{queued, fallback_sent, std::move(previous), now};
    };
    if (auto* p = std::get_if<PendingState>(&e.state)) {
      if (!p->queued) p->queued = identify->try_send(IdRequest{self.lock(), pid});
    } else if (auto* id = std::get_if<IdentifiedState>(&e.state)) {
      if (id->record->path && !id->detail_queued) {
        id->detail_queued = detail->try_send(DetailRequest{self.lock(), *id->record->path});
      }
    } else if (auto* r = std::get_if<ResolvedState>(&e.state)) {
      // A handle keeps naming its own process and is never refreshed; once
      // that process has ended the id may name another one at once.
      const bool exited = r->handle && r->handle.exited();
      if (!r->handle ? force || now - r->resolved_at >= config.refresh_after : exited) {
        NameRecord previous = *r->record;
        previous.provisional = true;
        reidentify(true, std::make_shared<const NameRecord>(std::move(previous)));
      }
    } else if (auto* f = std::get_if<FailedState>(&e.state)) {
      if (force || now - f->failed_at >= std::chrono::seconds(1)) reidentify(false, nullptr);
    }
  }
  if (table.size() > kPruneAbove) {
    std::erase_if(table, [&](const auto& kv) { return now - kv.second.last_seen >= config.forget_after; });
  }
}

// ---- The client ----

NameClient::NameClient(std::shared_ptr<NameClientState> state, std::shared_ptr<NameResolver> resolver)
    : state_(std::move(state)), resolver_(std::move(resolver)) {}

void NameClient::observe(Pid pid, bool force) {
  std::unique_lock lock(state_->table_mutex, std::try_to_lock);
  if (!lock) return;
  state_->step(pid, force);
}

void NameClient::observe_waiting(Pid pid) {
  std::lock_guard lock(state_->table_mutex);
  state_->step(pid, false);
}

NameRecordPtr NameClient::resolved_record(Pid pid) {
  std::unique_lock lock(state_->table_mutex, std::try_to_lock);
  if (!lock) return nullptr;
  auto it = state_->table.find(pid);
  if (it == state_->table.end()) return nullptr;
  auto* r = std::get_if<ResolvedState>(&it->second.state);
  return r ? r->record : nullptr;
}

std::optional<std::string> NameClient::known_path(Pid pid) {
  std::unique_lock lock(state_->table_mutex, std::try_to_lock);
  if (!lock) return std::nullopt;
  auto it = state_->table.find(pid);
  if (it == state_->table.end()) return std::nullopt;
  NameRecordPtr record;
  if (auto* id = std::get_if<IdentifiedState>(&it->second.state)) record = id->record;
  if (auto* r = std::get_if<ResolvedState>(&it->second.state)) record = r->record;
  if (!record || !record->path) return std::nullopt;
  return *record->path;
}

NameRecordPtr NameClient::display_record(Pid pid) {
  std::unique_lock lock(state_->table_mutex, std::try_to_lock);
  if (!lock) return nullptr;
  auto it = state_->table.find(pid);
  if (it == state_->table.end()) return nullptr;
  const Instant now = state_->clock.now();
  auto& entry = it->second.state;
  if (auto* id = std::get_if<IdentifiedState>(&entry)) {
    return now - id->since >= state_->config.fallback_after ? id->record : nullptr;
  }
  if (auto* r = std::get_if<ResolvedState>(&entry)) return r->record;
  if (auto* p = std::get_if<PendingState>(&entry)) {
    if (!p->fallback_sent && now - p->since >= state_->config.fallback_after) {
      p->fallback_sent = state_->fallback->try_send(IdRequest{state_->self.lock(), pid});
    }
    return p->previous;
  }
  return nullptr;
}

NameLookup NameClient::lookup(Pid pid) {
  std::lock_guard lock(state_->table_mutex);
  auto it = state_->table.find(pid);
  if (it == state_->table.end()) return {};
  using K = NameLookup::Kind;
  auto& entry = it->second.state;
  if (auto* r = std::get_if<ResolvedState>(&entry)) return {K::resolved, r->record, std::nullopt};
  if (auto* p = std::get_if<PendingState>(&entry)) return {K::waiting, p->previous, p->since};
  if (auto* id = std::get_if<IdentifiedState>(&entry)) return {K::waiting, id->record, id->since};
  return {K::failed, nullptr, std::nullopt};
}

async::Notify& NameClient::changed() { return state_->changed; }
const NameConfig& NameClient::config() const { return state_->config; }
const std::shared_ptr<platform::focus::ProcessQueries>& NameClient::queries() const { return state_->queries; }

// ---- The resolver ----

std::expected<std::shared_ptr<NameResolver>, std::string> NameResolver::create(
    std::shared_ptr<platform::focus::ProcessQueries> queries, async::Clock& clock, NameConfig config) {
  std::shared_ptr<NameResolver> r(new NameResolver());
  r->impl_ = std::make_unique<Impl>();
  Impl& impl = *r->impl_;
  impl.queries = std::move(queries);
  impl.clock = &clock;
  impl.config = std::move(config);
  try {
    impl.threads.emplace_back([&impl] { impl.run_identify(); });
    const std::size_t workers = std::max<std::size_t>(1, impl.config.detail_workers);
    for (std::size_t i = 0; i < workers; ++i) impl.threads.emplace_back([&impl, i] { impl.run_detail(i); });
    impl.threads.emplace_back([&impl] { impl.run_fallback(); });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("focus name resolver unavailable"));  // the destructor ends the others
  }
  return r;
}

NameResolver::~NameResolver() {
  if (!impl_) return;
  impl_->identify->close();
  impl_->detail->close();
  impl_->fallback->close();
  for (std::thread& t : impl_->threads) t.join();
}

NameClient NameResolver::new_client() {
  auto state = std::make_shared<NameClientState>(impl_->config, *impl_->clock, impl_->queries);
  state->self = state;
  state->identify = impl_->identify;
  state->detail = impl_->detail;
  state->fallback = impl_->fallback;
  return NameClient(std::move(state), shared_from_this());
}

std::expected<std::shared_ptr<NameResolver>, std::string> process_name_resolver(
    std::shared_ptr<platform::focus::ProcessQueries> queries) {
  static async::SystemClock clock;
  static std::mutex mutex;
  // Kept for the life of the process and never destroyed: its threads never
  // end, so no exit path may wait for them.
  static auto* made = new std::optional<std::expected<std::shared_ptr<NameResolver>, std::string>>();
  std::lock_guard lock(mutex);
  if (!*made) *made = NameResolver::create(std::move(queries), clock);
  return **made;
}

}  // namespace sorvane::focus
