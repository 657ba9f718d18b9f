#include "feature/focus/platform/process_names.hpp"

#include "kernel/text/ascii_case.hpp"
#include "platform/focus/title_text.hpp"
#include "platform/focus/version_info.hpp"

namespace sorvane::focus {

std::optional<std::string> executable_display_name(std::string_view path,
                                                   std::optional<std::span<const std::uint8_t>> resource) {
  if (resource) {
    if (auto d = platform::focus::query_version_string(*resource, "FileDescription")) return d;
    if (auto p = platform::focus::query_version_string(*resource, "ProductName")) return p;
  }
  const auto cut = path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool name_starts_with_prefix(const std::filesystem::directory_entry& entry, std::string_view prefix) {
  const std::string name = text::ascii_lowercase(
      platform::focus::title_from_utf8(entry.path().filename().native(), SIZE_MAX));
  return name.starts_with(prefix);
}

std::string_view diagnostic_name(PaintDocumentSource source) {
  return source == PaintDocumentSource::UdmPaint ? "UdmPaint" : "ClipStudio";
}

std::optional<PaintDocumentDatabase> painting_document_database(PaintDocumentSource source,
                                                                const std::vector<std::filesystem::path>& bases) {
  namespace fs = std::filesystem;
  const bool clip = source == PaintDocumentSource::ClipStudio;
  const std::string_view common = clip ? "CLIPStudioCommon" : "UDMCommon";
  const std::string_view prefix = clip ? "clipstudiopaintver" : "udmpaintver";
  std::optional<std::pair<fs::path, fs::file_time_type>> best;
  const fs::path* best_base = nullptr;
  for (const fs::path& base : bases) {
    const fs::path candidate = base / common / "DocumentDB" / "DocumentOpen_paint.cmdb";
    std::error_code ec;
    const auto modified = fs::last_write_time(candidate, ec);
    if (ec) continue;
    if (!best || modified >= best->second) {
      best = {candidate, modified};
      best_base = &base;
    }
  }
  if (!best) return std::nullopt;
  PaintDocumentDatabase out{best->first, std::nullopt, std::nullopt};
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(*best_base, ec)) {
    if (!name_starts_with_prefix(entry, prefix)) continue;
    std::error_code mec;
    const auto modified = entry.last_write_time(mec);
    if (mec) continue;
    if (!out.version_modified || modified >= *out.version_modified) {
      out.version_folder = entry.path();
      out.version_modified = modified;
    }
  }
  return out;
}

}  // namespace sorvane::focus
