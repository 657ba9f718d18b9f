#include "feature/settings_file/files.hpp"

#include "feature/config/file_read.hpp"
#include "kernel/fs/atomic_write.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/text/utf8.hpp"
#include "kernel/toml/writer.hpp"

#include <system_error>

namespace sorvane::settings_file {
namespace {

constexpr std::array<ui_language::Localized, 2> kHeader = {{
    {"Sorvane 设置文件。修改后保存即可生效；没有生效的项会列在同目录的 settings.errors.toml。",
     "Sorvane settings. Save to apply; anything that could not be applied is listed in settings.errors.toml next to "
     "this file.",
     "Sorvane の設定ファイル。保存すると反映されます。反映できなかった項目は同じフォルダの settings.errors.toml "
     "に記録されます。"},
    {"删除一行表示不修改这一项。", "Removing a line leaves that setting unchanged.",
     "行を削除するとその項目は変更されません。"},
}};

constexpr ui_language::Localized kReportHeader = {
    "以下设置没有生效，已保留原来的值。修改 settings.toml 后会重新应用。",
    "These settings were not applied and keep their previous values. Edit settings.toml to try again.",
    "以下の設定は反映されず、元の値のままです。settings.toml を編集すると再度反映されます。"};

constexpr ui_language::Localized kNotUtf8 = {"不是 UTF-8 文本", "is not UTF-8 text", "UTF-8 のテキストではありません"};

// A report entry's text as a TOML string; entries come from valid UTF-8
// keys and messages, so the fallback only guards the file's syntax.
void append_string_or_empty(std::string& out, std::string_view text) {
  std::string piece;
  if (!toml_io::append_string(piece, text)) piece = "\"\"";
  out += piece;
}

}  // namespace

std::expected<SettingsFilePaths, cmd_ctx::CmdError> resolve_settings_file_paths(const platform::KnownFolders& folders,
                                                                                std::string_view user_id) {
  auto id = ids::Uuid::parse(user_id);
  if (!id) return std::unexpected(cmd_ctx::cmd_error_invalid_argument("用户无效"));
  auto dir = platform::user_data_dir(folders, *id);
  if (!dir) return std::unexpected(cmd_ctx::cmd_error_internal("找不到数据目录"));
  return SettingsFilePaths{*dir / "settings.toml", *dir / "settings.errors.toml", *dir / "settings.exported"};
}

cmd_ctx::CmdError settings_io_error(std::string_view system_text) {
  return cmd_ctx::cmd_error_internal("设置文件读写失败：" + std::string(system_text));
}

std::string render_settings_document(const SettingsValues& values, UiLanguage language) {
  std::string out;
  for (const auto& line : kHeader) {
    out += "# ";
    out += ui_language::pick(line, language);
    out += '\n';
  }
  std::string_view previous_section;
  bool first = true;
  for (const SettingsField& field : kSettingsFields) {
    auto it = values.find(field.key);
    if (it == values.end()) continue;
    const auto dot = field.key.rfind('.');
    std::string_view section = field.key.substr(0, dot);
    if (first || section != previous_section) {
      out += "\n[";
      out += section;
      out += "]\n";
      previous_section = section;
      first = false;
    }
    out += "# ";
    out += field.label(language);
    out += '\n';
    out += field.key.substr(dot + 1);
    out += " = ";
    out += render_setting_value(it->second);
    out += '\n';
  }
  return out;
}

std::string render_settings_errors(const std::vector<SettingsError>& entries, UiLanguage language) {
  std::string out = "# ";
  out += ui_language::pick(kReportHeader, language);
  out += '\n';
  for (const SettingsError& e : entries) {
    out += "\n[[error]]\nkey = ";
    append_string_or_empty(out, e.key);
    out += "\nmessage = ";
    append_string_or_empty(out, e.message);
    out += '\n';
  }
  return out;
}

std::expected<void, cmd_ctx::CmdError> write_settings_text(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(settings_io_error(ec.message()));
  if (auto written = fs::write_file_atomically(path, text); !written) {
    return std::unexpected(settings_io_error(written.error().text()));
  }
  return {};
}

std::expected<void, cmd_ctx::CmdError> write_settings_errors(const SettingsFilePaths& paths,
                                                             const std::vector<SettingsError>& entries,
                                                             UiLanguage language) {
  if (entries.empty()) {
    std::error_code ec;
    std::filesystem::remove(paths.errors, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(settings_io_error(ec.message()));
    return {};
  }
  return write_settings_text(paths.errors, render_settings_errors(entries, language));
}

FileRead read_settings_file(const std::filesystem::path& path) {
  auto bytes = config::read_whole_file(path);
  if (!bytes) {
    if (config::is_missing(bytes.error())) return {};
    return FileRead{FileRead::State::unreadable, {}, "unreadable"};
  }
  FileRead read;
  read.state = text::is_utf8(*bytes) ? FileRead::State::text : FileRead::State::not_utf8;
  read.hash = text::sha256_hex(*bytes);
  read.bytes = std::move(*bytes);
  return read;
}

std::optional<SettingsValues> read_exported_settings(const SettingsFilePaths& paths, UiLanguage language) {
  FileRead read = read_settings_file(paths.exported);
  if (read.state != FileRead::State::text) return std::nullopt;
  auto parsed = parse_settings_document(read.bytes, language);
  if (!parsed) return std::nullopt;
  return std::move(parsed->values);
}

std::string_view not_utf8_message(UiLanguage language) { return ui_language::pick(kNotUtf8, language); }

}  // namespace sorvane::settings_file
