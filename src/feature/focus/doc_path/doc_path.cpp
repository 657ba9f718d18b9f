#include "feature/focus/doc_path/doc_path.hpp"

#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::focus::doc_path {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "focus.doc_path";
constexpr auto kProbeGap = std::chrono::seconds(5);
constexpr auto kProbeWait = std::chrono::seconds(2);

}  // namespace

std::optional<std::string_view> program_id_for(std::string_view bundle_id) {
  const std::string lower = text::ascii_lowercase(std::string(bundle_id));
  if (lower.ends_with("photoshop.exe")) return "Photoshop.Application";
  if (lower.ends_with("acad.exe")) return "AutoCAD.Application";
  return std::nullopt;
}

std::string probe_script(std::string_view program_id) {
  return "$ErrorActionPreference='Stop'; try { $app=[System.Runtime.InteropServices.Marshal]::GetActiveObject('" +
         std::string(program_id) +
         "'); $p=$app.ActiveDocument.FullName; if ($p) { [Console]::Out.Write($p) } } catch { }";
}

std::vector<std::string> probe_arguments(std::string_view program_id) {
  return {"-NoLogo", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", probe_script(program_id)};
}

std::optional<std::string> document_path_from_output(std::string_view output) {
  std::string decoded;
  const auto* p = reinterpret_cast<const std::uint8_t*>(output.data());
  const auto* end = p + output.size();
  while (p < end) {
    std::uint32_t cp = 0;
    const std::size_t n = text::decode_utf8(p, end, cp);
    if (n == 0) {
      decoded += "\xEF\xBF\xBD";
      ++p;
    } else {
      decoded.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  const std::string_view trimmed = text::trim_unicode_end(text::trim_unicode_start(decoded));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

awaitable<std::expected<std::string, SpawnFailed>> UnavailableProbeRunner::run(std::string, std::vector<std::string>) {
  co_return std::unexpected(SpawnFailed{});
}

bool DocumentPathProbes::begin_document_probe(std::string_view program_id) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(program_id);
  if (it == entries_.end()) it = entries_.emplace(std::string(program_id), Entry{}).first;
  Entry& e = it->second;
  // Whole seconds: 4.9 s since the last start still refuses.
  if (e.in_flight ||
      (e.last_start && std::chrono::duration_cast<std::chrono::seconds>(now - *e.last_start) < kProbeGap)) {
    return false;
  }
  e.in_flight = true;
  e.last_start = now;
  return true;
}

void DocumentPathProbes::end_document_probe(std::string_view program_id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(program_id); it != entries_.end()) it->second.in_flight = false;
}

awaitable<std::optional<std::string>> focus_resolve_active_document_path(std::shared_ptr<DocumentPathProbes> probes,
                                                                        std::string bundle_id) {
  const auto id = program_id_for(bundle_id);
  if (!id || !probes || !probes->begin_document_probe(*id)) co_return std::nullopt;
  auto ran = co_await async::timeout(probes->clock(), kProbeWait,
                                     probes->runner().run("powershell.exe", probe_arguments(*id)));
  probes->end_document_probe(*id);
  if (!ran) {
    SLOG_DEBUG(kTarget, "doc_path: 解析取消或超时（回退 filename）");
    co_return std::nullopt;
  }
  if (!*ran) {
    SLOG_DEBUG(kTarget, "doc_path: powershell spawn 失败（回退 filename）");
    co_return std::nullopt;
  }
  co_return document_path_from_output(**ran);
}

}  // namespace sorvane::focus::doc_path
