#include "feature/focus/tracker_commands/guards.hpp"

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

namespace {
constexpr std::string_view kNotReady = "追踪设置尚未就绪，请先完成登录";
constexpr std::string_view kSessionChanged = "当前登录账号已变化，请刷新追踪设置";
constexpr std::string_view kScreenshotSessionEnded = "截图请求属于已结束的账号会话，已跳过";

CommandError error(std::string_view code, std::string_view message) { return {std::string(code), std::string(message)}; }

TextList trimmed_lower(const TextList& in) {
  TextList out;
  for (const auto& e : in) {
    std::string_view t = text::trim(e);
    if (!t.empty()) out.push_back(text::ascii_lowercase(std::string(t)));
  }
  return out;
}
}  // namespace

DocPathPass::~DocPathPass() {
  if (gate_) gate_->end(id_);
}

std::optional<DocPathPass> DocPathGate::try_begin(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[identifier];
  const auto now = clock_.now();
  if (e.in_flight) return std::nullopt;
  if (e.last_start && std::chrono::duration_cast<std::chrono::seconds>(now - *e.last_start).count() <= 4)
    return std::nullopt;
  e.in_flight = true;
  e.last_start = now;
  return DocPathPass(this, identifier);
}

void DocPathGate::end(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(identifier); it != entries_.end()) it->second.in_flight = false;
}

std::optional<std::string> automation_identifier(std::string_view executable_path) {
  const std::string lower = text::ascii_lowercase(std::string(executable_path));
  if (lower.ends_with("photoshop.exe")) return "Photoshop.Application";
  if (lower.ends_with("acad.exe")) return "AutoCAD.Application";
  return std::nullopt;
}

void TrackingSettingsView::load(LoadedTrackingSettings settings) {
  std::unique_lock lock(mutex_);
  settings_ = std::move(settings);
  session_ended_.store(false);
}

void TrackingSettingsView::clear() {
  std::unique_lock lock(mutex_);
  settings_.reset();
}

std::optional<LoadedTrackingSettings> TrackingSettingsView::copy() const {
  std::shared_lock lock(mutex_);
  return settings_;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal())
      if (!c.empty()) out.push_back(c.string());
    return out;
  };
  return components(a) == components(b);
}

std::expected<LoadedTrackingSettings, CommandError> tracking_settings_for_session(
    const TrackingSettingsView& state, const ids::Uuid& user_id, const ids::Uuid& session_id,
    const std::filesystem::path& app_data_dir) {
  auto settings = state.copy();
  if (!settings) return std::unexpected(error("not_ready", kNotReady));
  if (settings->user_id == user_id && settings->session_id == session_id && same_path(settings->app_data_dir, app_data_dir))
    return std::move(*settings);
  return std::unexpected(error("session_changed", kSessionChanged));
}

std::expected<ScreenshotSession, CommandError> current_screenshot_session(const TrackingSettingsView& state) {
  if (state.session_ended()) return std::unexpected(error("session_changed", kScreenshotSessionEnded));
  auto settings = state.copy();
  if (!settings) return std::unexpected(error("not_ready", kNotReady));
  // A session that ended while we copied is refused too.
  if (state.session_ended()) return std::unexpected(error("session_changed", kScreenshotSessionEnded));
  return ScreenshotSession{settings->user_id, settings->generation};
}

std::expected<std::filesystem::path, CommandError> screenshot_root_matches(const std::filesystem::path& current_root,
                                                                           const std::filesystem::path& root) {
  if (same_path(current_root, root)) return current_root;
  return std::unexpected(error("session_changed", kScreenshotSessionEnded));
}

ListPair document_app_lists(const TextList& enabled, const TextList& disabled) {
  return {trimmed_lower(enabled), trimmed_lower(disabled)};
}
ListPair window_title_app_lists(const TextList& on, const TextList& off) { return {trimmed_lower(on), trimmed_lower(off)}; }

CommandError cmd_error_local_backup(LocalBackupFailure failure) {
  return failure == LocalBackupFailure::cancelled ? error("cancelled", "备份已停止") : error("db_error", "无法读取或保存备份进度");
}

}  // namespace sorvane::focus
