#include "feature/toolbox/db/timer_config.hpp"

#include "feature/toolbox/db/queries.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

asio::awaitable<db::Result<void>> save_timer_config(const db::Pool& pool, const TimerConfig& config) {
  return set_meta_value(pool, kTimerConfigKey, serialize_timer_config(config));
}

asio::awaitable<db::Result<TimerConfig>> load_timer_config(const db::Pool& pool, std::uint8_t language) {
  auto stored = co_await get_meta_value(pool, kTimerConfigKey);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return default_timer_config_for_language(language);
  auto config = json::decode<TimerConfig>(**stored);
  if (!config) {
    SLOG_WARN(kDbLogTarget, "toolbox_timer_config JSON 损坏，回退默认配置", {"e", config.error().text()});
    co_return TimerConfig{};
  }
  co_return std::move(*config);
}

sync::Verdict toolbox_verdict(const sync::SyncStatus& status) {
  return sync::standard_verdict(status.result, status.reject_reason, "TOOLBOX_REJECTION_REASON_");
}

std::vector<sync::Verdict> classify_toolbox_change_statuses(const std::vector<sync::SyncStatus>& statuses) {
  std::vector<sync::Verdict> out;
  out.reserve(statuses.size());
  for (const sync::SyncStatus& s : statuses) out.push_back(toolbox_verdict(s));
  return out;
}

}  // namespace sorvane::toolbox
