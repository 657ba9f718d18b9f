#pragma once
// Test support: a shell with the alert commands routed, a registered alert
// state over scripted desktop services and a manual clock, a device
// configuration in a private folder, and a signed-in session on demand.

#include "app/mod/lease_registry.hpp"
#include "feature/alert/register.hpp"
#include "feature/alert/state.hpp"
#include "feature/config/config_file.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/ui_language/ui_language.hpp"
#include "lib/registry/feature_registry.hpp"
#include "lib/router/router.hpp"
#include "lib/router/test_shell.hpp"
#include "platform/notify/testing.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::alert::testing {

inline constexpr std::string_view kUser = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";

// Starts of processes, recorded instead of made.
class RecordingLauncher final : public platform::reveal::Launcher {
 public:
  std::expected<void, std::error_code> launch(const platform::reveal::LaunchRequest& request) override {
    std::lock_guard lock(mutex);
    launched.push_back(request);
    if (fail) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return {};
  }
  std::mutex mutex;
  std::vector<platform::reveal::LaunchRequest> launched;
  bool fail = false;
};

// Events to the pages, waited for by name.
class Events final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string_view> window, const json::Value& payload) override {
    add(event, window, json::to_text(payload));
  }
  void emit_text(std::string_view event, std::optional<std::string_view> window,
                 std::string_view payload_json) override {
    add(event, window, std::string(payload_json));
  }
  // Every "event@window payload" line so far, in order; "*" for all windows.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> of(std::string_view event) {
    std::lock_guard lock(mutex_);
    return matching(event);
  }
  // Waits until `n` lines of the event have come; all of them.
  std::vector<std::string> wait(std::string_view event, std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return matching(event).size() >= n; });
    return matching(event);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void add(std::string_view event, std::optional<std::string_view> window, std::string payload) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(event) + "@" + std::string(window.value_or("*")) + " " + payload);
    cv_.notify_all();
  }
  std::vector<std::string> matching(std::string_view event) const {
    std::vector<std::string> out;
    const std::string prefix = std::string(event) + "@";
    for (const std::string& l : lines_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class AlertWorld {
 public:
  // `service`: the notification service to use instead of the fake one;
  // `pages`: where events to the pages go instead of `events`.
  explicit AlertWorld(std::shared_ptr<platform::notify::DesktopNotifier> service = nullptr,
                      platform::EventSink* pages = nullptr)
      : shell(pages != nullptr ? *pages : events, runtime.executor()) {
    shell.windows().create("main", true);
    auto folders = platform::KnownFolders::under(home.path());
    app_dir = *folders.local_app_dir();
    config = std::make_shared<config::ConfigFile>(config::config_file_path(folders), clock);
    shell.states().manage_shared(config);
    AlertPorts ports{service ? service : notifier, sink, presence, dialog, launcher,
                     [this]() -> std::optional<std::filesystem::path> { return settings_program; }, clock,
                     runtime.blocking(), app_dir, std::string(platform::kAppIdentifier), SystemSounds{}, {}};
    state = std::make_shared<AlertState>(std::move(ports), runtime.executor());
    shell.states().manage_shared(state);
    shell.states().manage(leases);
    registry::FeatureRegistry r;
    r.add("alert", &register_alert);
    router::install_router(shell, r.commands());
    ui_language::set_ui_language_sources(
        {[l = language] { return *l; }, [] { return std::optional<std::string>(); }});
  }

  ~AlertWorld() {
    runtime.shutdown();
    ui_language::set_ui_language_sources({});
  }

  // The interface language's setting ("en", "ja", "zh-CN"); read on each use.
  void speak(std::string locale) { *language = std::move(locale); }

  // Invokes a command and waits for its answer: "ok:<json>" or "err:<json>".
  std::string call(std::string command, std::string_view args = "{}", std::string window = "main") {
    return start(std::move(command), args, std::move(window)).wait().front();
  }
  router::testing::PendingAnswer start(std::string command, std::string_view args = "{}",
                                       std::string window = "main") {
    router::testing::PendingAnswer pending;
    platform::ReplyChannel reply(command, pending.sink());
    shell.invoke(platform::Invocation{std::move(command), std::move(window), json::parse(args)->as_object(),
                                      std::move(reply)});
    return pending;
  }

  template <class F>
  auto run(F make) {
    return async::run_test(runtime, std::move(make));
  }

  // Waits until `n` sleeps are parked on the clock.
  void sleepers(std::size_t n) {
    run([&]() -> boost::asio::awaitable<void> { co_await clock->wait_for_sleepers(n); });
  }

  // A signed-in session, as sign-in and assembly make it.
  session::RuntimeLease sign_in() {
    const std::uint64_t t = leases.begin_session_transition();
    auto write = leases.begin_identity_write(t);
    EXPECT_TRUE(write);
    EXPECT_TRUE(leases.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
    auto lease = leases.publish_runtime_lease(shell, write->auth_epoch, kUser);
    EXPECT_TRUE(lease) << lease.error();
    return std::move(*lease);
  }
  void sign_out() { leases.close_session_scope(); }

  // Plays the pop-up's page: every "alert:popup" with cards is laid out at
  // `height` from the window "alert-popup"; none stops it.
  void page_lays_out(std::optional<double> height) {
    if (page_) shell.unlisten(*page_);
    page_.reset();
    if (!height) return;
    page_ = shell.listen("alert:popup", [this, h = *height](const json::Value& cards) {
      if (cards.is_array() && !cards.as_array().empty()) {
        start("alert_popup_layout", "{\"height\":" + std::to_string(h) + "}", "alert-popup");
      }
    });
  }

  // Runs the alert through the worker (the 8-second deadline included).
  AlertOutcome dispatch(Alert alert) {
    return run([&]() -> boost::asio::awaitable<AlertOutcome> { co_return co_await dispatch_alert(shell, alert); });
  }

  // Waits until the alert tasks that run now have ended (their sleeps must
  // fall due).
  void quiet() {
    run([&]() -> boost::asio::awaitable<void> {
      for (const async::TaskHandle& task : state->running_tasks()) co_await task.wait();
    });
  }

  // Whatever the alert thread was asked before, it has done.
  void settle() {
    run([&]() -> boost::asio::awaitable<void> { co_await state->native().stop_alert_sound(*clock); });
  }

  void write_config(std::string_view text) { fs::testing::write_file(app_dir / "config.toml", text); }
  std::string read_config() { return fs::testing::read_file(app_dir / "config.toml"); }

  bool popup_visible() {
    auto s = shell.windows().state("alert-popup");
    return s && s->visible;
  }

  std::shared_ptr<std::string> language = std::make_shared<std::string>("en");
  async::Runtime runtime{async::Runtime::Options{.workers = 2, .blocking_threads = 2}};
  fs::testing::TempDir home;
  std::filesystem::path app_dir;
  Events events;
  platform::Shell shell;
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<platform::notify::testing::FakeNotifier> notifier =
      std::make_shared<platform::notify::testing::FakeNotifier>();
  std::shared_ptr<platform::notify::testing::RecordingSink> sink =
      std::make_shared<platform::notify::testing::RecordingSink>();
  std::shared_ptr<platform::notify::testing::ScriptedPresence> presence =
      std::make_shared<platform::notify::testing::ScriptedPresence>();
  std::shared_ptr<ScriptedFileDialog> dialog = std::make_shared<ScriptedFileDialog>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::optional<std::filesystem::path> settings_program = std::filesystem::path("/usr/bin/gnome-control-center");
  std::shared_ptr<config::ConfigFile> config;
  session::AuthSessionLeaseRegistry leases{session::AuthLifecycleWord()};
  std::shared_ptr<AlertState> state;

 private:
  std::optional<std::uint64_t> page_;
};

}  // namespace sorvane::alert::testing
