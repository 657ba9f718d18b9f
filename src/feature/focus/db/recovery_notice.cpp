#include "feature/focus/db/recovery_notice.hpp"

#include <chrono>
#include <exception>

#include "feature/focus/db/local_db.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/notifications/notifications.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus::db {

namespace {
constexpr ui_language::Localized kDamagedDataNotice{
    "本机数据文件已损坏，已改用新文件，原文件已保留。",
    "The local data file was damaged. Sorvane started a new one and kept the original.",
    "この端末のデータファイルが破損していたため、新しいファイルに切り替えました。元のファイルは保存してあります。",
};
}  // namespace

std::string_view damaged_data_notice_text(ui_language::UiLanguage language) {
  return ui_language::pick(kDamagedDataNotice, language);
}

std::expected<void, std::string> recovery_notice_worker(platform::Shell& app, ui_language::UiLanguage language) {
  auto facility = app.states().try_get<platform::Notifications>();
  if (!facility) return std::unexpected(std::string("no notification facility is registered"));
  return facility->show(platform::kAppIdentifier, "Sorvane", damaged_data_notice_text(language));
}

boost::asio::awaitable<void> show_db_recovery_notice(platform::Shell& app, async::BlockingPool blocking,
                                                    std::shared_ptr<async::Clock> clock) {
  const ui_language::UiLanguage language = ui_language::resolve_ui_language();
  std::expected<void, std::string> shown;
  try {
    auto done = co_await async::timeout(*clock, std::chrono::seconds(2),
                                        async::run_blocking(blocking, [&app, language] {
                                          return recovery_notice_worker(app, language);
                                        }));
    if (!done) {
      SLOG_DEBUG(kLocalDbTarget, "database recovery notice timed out");
      co_return;
    }
    shown = std::move(*done);
  } catch (const std::exception& e) {
    SLOG_DEBUG(kLocalDbTarget, "database recovery notice worker failed", {"error", e.what()});
    co_return;
  }
  if (!shown) SLOG_DEBUG(kLocalDbTarget, "database recovery notice failed", {"error", shown.error()});
}

}  // namespace sorvane::focus::db
