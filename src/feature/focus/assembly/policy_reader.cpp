#include "feature/focus/assembly/policy_reader.hpp"

#include <sys/stat.h>

#include "feature/config/config_file.hpp"
#include "feature/user/preferences/cache.hpp"

namespace sorvane::focus_assembly {

namespace {

class CacheWhitelist final : public WhitelistSource {
 public:
  explicit CacheWhitelist(std::shared_ptr<user::PreferencesCache> cache) : cache_(std::move(cache)) {}
  std::uint64_t revision() const override { return cache_->whitelist_revision(); }
  boost::asio::awaitable<focus::TextList> effective_whitelist() override {
    co_return co_await cache_->effective_focus_app_whitelist();
  }

 private:
  std::shared_ptr<user::PreferencesCache> cache_;
};

}  // namespace

std::shared_ptr<WhitelistSource> whitelist_of(std::shared_ptr<user::PreferencesCache> cache) {
  if (!cache) return nullptr;
  return std::make_shared<CacheWhitelist>(std::move(cache));
}

std::optional<config::TrackingConfig> TrackingConfigFile::read() {
  if (!file_ || !file_->path()) return std::nullopt;
  std::optional<Stamp> stamp;
  struct stat st{};
  if (::stat(file_->path()->c_str(), &st) == 0) {
    stamp = Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  std::lock_guard lock(mutex_);
  if (!last_ || last_->first != stamp) last_.emplace(stamp, file_->load().config.tracking);
  return last_->second;
}

boost::asio::awaitable<focus::PolicySources> PolicyReader::read(std::shared_ptr<PolicyReader> self,
                                                                std::chrono::seconds idle_threshold) {
  const PolicyReaders& in = self->readers_;
  focus::PolicySources sources{idle_threshold};
  if (in.whitelist) {
    const std::uint64_t revision = in.whitelist->revision();
    if (!self->whitelist_ || self->whitelist_->first != revision) {
      focus::TextList list = co_await in.whitelist->effective_whitelist();
      self->whitelist_.emplace(revision, std::move(list));
    }
    sources.focus_whitelist = self->whitelist_->second;
  }
  if (in.tracking) {
    std::optional<config::TrackingConfig> tracking;
    if (in.blocking) {
      tracking = co_await async::run_blocking(*in.blocking, [read = in.tracking] { return read(); });
    } else {
      tracking = in.tracking();
    }
    if (tracking) {
      sources.document_apps = focus::ListPair{tracking->document_apps_enabled, tracking->document_apps_disabled};
      sources.title_apps = focus::ListPair{tracking->window_title_apps_on, tracking->window_title_apps_off};
      sources.detect_audio_output_active = tracking->detect_audio_output_active;
      sources.detect_audio_input_active = tracking->detect_audio_input_active;
    }
  }
  if (in.room) sources.room_id = in.room->current();
  co_return sources;
}

}  // namespace sorvane::focus_assembly
