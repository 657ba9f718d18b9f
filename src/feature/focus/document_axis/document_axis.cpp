#include "feature/focus/document_axis/document_axis.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::focus {

namespace {

using text::equals_ignore_ascii_case;
using text::trim_unicode;
using text::trim_unicode_end;
using text::trim_unicode_start;
using K = DocumentAppKind;
using Opt = std::optional<std::string>;

constexpr std::string_view kTitleSeparators[] = {" - ", " \u2013 ", " \u2014 "};
constexpr std::string_view kGenericSeparators[] = {" - ", " \u2013 ", " \u2014 ", " | "};
constexpr std::string_view kPaintNames[] = {"clip studio paint", "优动漫 paint", "优动漫paint"};
constexpr std::string_view kBrowserNames[] = {"Google Chrome", "Microsoft Edge", "Mozilla Firefox", "Firefox",
                                              "Chromium"};
constexpr std::string_view kNotepadNames[] = {"Notepad", "记事本", "記事本", "メモ帳"};
constexpr std::string_view kChatNames[] = {"QQ", "微信", "WeChat", "Weixin"};
constexpr std::string_view kDrawingExtensions[] = {".dwg", ".dxf", ".dwt", ".dws"};
constexpr std::string_view kSaiExtensions[] = {".sai", ".sai2"};

struct KindNames {
  K kind;
  std::initializer_list<std::string_view> names;
};
const KindNames kKinds[] = {
    {K::VsCode, {"code.exe"}},
    {K::Browser, {"chrome.exe", "msedge.exe", "firefox.exe"}},
    {K::PdfReader, {"acrobat.exe", "acrord32.exe"}},
    {K::NotepadPlusPlus, {"notepad++.exe"}},
    {K::Notepad, {"notepad.exe"}},
    {K::Word, {"winword.exe"}},
    {K::Excel, {"excel.exe"}},
    {K::PowerPoint, {"powerpnt.exe"}},
    {K::Chat, {"qq.exe", "wechat.exe", "weixin.exe"}},
    {K::Photoshop, {"photoshop.exe"}},
    {K::ClipStudioPaint, {"clipstudiopaint.exe", "udmpaintpro.exe", "udmpaintex.exe"}},
    {K::Krita, {"krita.exe"}},
    {K::PaintToolSai, {"sai.exe", "sai2.exe", "painttoolsai.exe"}},
    {K::Blender, {"blender.exe"}},
    {K::AutoCad, {"acad.exe"}},
    {K::Obsidian, {"obsidian.exe"}},
};

struct Placeholders {
  K kind;
  std::initializer_list<std::string_view> prefixes;
  std::initializer_list<std::string_view> extensions;
};
const Placeholders kPlaceholders[] = {
    {K::VsCode, {"untitled", "无标题", "無題", "未命名"}, {}},
    {K::Notepad, {"untitled", "无标题", "無題", "未命名"}, {}},
    {K::NotepadPlusPlus, {"new", "新文件", "新規"}, {}},
    {K::Word, {"document", "文档", "文書"}, {".docx", ".doc"}},
    {K::Excel, {"book", "工作簿", "工作表"}, {".xlsx", ".xls"}},
    {K::PowerPoint, {"presentation", "演示文稿", "プレゼンテーション"}, {".pptx", ".ppt"}},
    {K::Photoshop, {"未标题", "未標題", "untitled", "名称未設定"}, {}},
    {K::ClipStudioPaint, {"新建画布", "新規キャンバス", "untitled", "無題"}, {}},
    {K::PaintToolSai, {"新建画布", "新規キャンバス", "untitled", "無題"}, {}},
    {K::Krita, {"未保存图像", "未命名", "not saved", "unnamed", "名前なし"}, {}},
    {K::Blender, {"unsaved", "未保存"}, {}},
    {K::AutoCad, {"drawing", "图形"}, {".dwg"}},
};

std::string lower(std::string_view s) { return text::ascii_lowercase(std::string(s)); }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equals_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equals_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

Opt non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string_view strip_chars(std::string_view s, std::string_view chars, bool start, bool end) {
  if (start) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  }
  if (end) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  }
  return s;
}

// The code point that ends just before `end`, and where it starts.
std::pair<char32_t, std::size_t> code_point_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::uint32_t cp = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  if (text::decode_utf8(p + start, p + end, cp) != end - start) return {0xFFFD, end - 1};
  return {static_cast<char32_t>(cp), start};
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view last_piece(std::string_view s) {
  const auto cut = s.find_last_of("\\/");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

// ---- Shared helpers of the rules ----

// The text before the right-most "<separator><name>", trimmed; none when no
// such occurrence exists.
std::optional<std::string_view> strip_app_suffix(std::string_view title, std::initializer_list<std::string_view> names) {
  std::optional<std::size_t> best;
  for (std::string_view sep : kTitleSeparators) {
    for (std::string_view name : names) {
      std::string needle(sep);
      needle += name;
      const auto at = title.rfind(needle);
      if (at != std::string_view::npos && (!best || at > *best)) best = at;
    }
  }
  if (!best) return std::nullopt;
  return trim_unicode(title.substr(0, *best));
}

template <class Names>
Opt title_unless_app_name(std::string_view title, const Names& names) {
  const std::string_view t = trim_unicode(title);
  if (t.empty()) return std::nullopt;
  for (std::string_view n : names) {
    if (equals_ignore_ascii_case(t, n)) return std::nullopt;
  }
  return std::string(t);
}

bool ends_with_extension(std::string_view s, std::span<const std::string_view> extensions) {
  const std::string l = lower(trim_unicode_end(s));
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view e) { return l.ends_with(e); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Opt with_clip_extension(std::string name) {
  if (has_file_extension(name)) return name;
  if (is_placeholder_document_name(K::ClipStudioPaint, lower_case_unicode(name))) return name;
  return name + ".clip";
}

Opt finish_clip_name(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.size() > 1 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  return clean_document_name(strip_view_info(t).first);
}

// ---- Family rules ----

Opt rule_vscode(std::string_view title) {
  constexpr std::string_view kSuffix = " - Visual Studio Code";
  if (title.ends_with(kSuffix)) return non_empty(trim_unicode(title.substr(0, title.size() - kSuffix.size())));
  return title_unless_app_name(title, std::array{std::string_view("Visual Studio Code")});
}

Opt rule_browser(std::string_view title) {
  static const std::string kSuffixes[] = {
      " - Google Chrome",   " \u2014 Google Chrome",   " - Microsoft\u200b Edge", " - Microsoft Edge",
      " \u2014 Microsoft Edge", " - Mozilla Firefox", " \u2014 Mozilla Firefox", " - Chromium"};
  for (const std::string& s : kSuffixes) {
    if (title.ends_with(s)) return non_empty(trim_unicode(title.substr(0, title.size() - s.size())));
  }
  return title_unless_app_name(title, kBrowserNames);
}

Opt rule_pdf(std::string_view title) {
  const auto at = title.rfind(" - Adobe Acrobat");
  if (at != std::string_view::npos) return non_empty(trim_unicode(title.substr(0, at)));
  if (starts_with_ci(title, "adobe acrobat")) return std::nullopt;
  return std::string(title);
}

Opt rule_notepad_plus_plus(std::string_view title) {
  constexpr std::string_view kSuffix = " - Notepad++";
  if (title.ends_with(kSuffix)) {
    title.remove_suffix(kSuffix.size());
  } else if (equals_ignore_ascii_case(title, "notepad++")) {
    return std::nullopt;
  }
  std::string_view t = trim_unicode(strip_chars(trim_unicode(title), "*", true, false));
  if (t.empty()) return std::nullopt;
  return non_empty(last_piece(t));
}

Opt rule_notepad(std::string_view title) {
  for (std::string_view name : kNotepadNames) {
    std::string suffix = " - ";
    suffix += name;
    if (title.ends_with(suffix)) {
      std::string_view t = title.substr(0, title.size() - suffix.size());
      return non_empty(trim_unicode(strip_chars(trim_unicode(t), "*", true, false)));
    }
  }
  return title_unless_app_name(title, kNotepadNames);
}

Opt rule_office(std::string_view title, std::string_view app) {
  const std::string suffix = " - " + std::string(app);
  if (title.ends_with(suffix)) return non_empty(trim_unicode(title.substr(0, title.size() - suffix.size())));
  const std::string microsoft = "Microsoft " + std::string(app);
  return title_unless_app_name(title, std::array{app, std::string_view(microsoft)});
}

Opt photoshop_name(std::string_view text, bool fallback) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::string_view rest = trim_unicode_start(text.substr(at + 1));
    if (rest.empty() || !is_digit(rest.front())) continue;
    std::size_t i = 1;
    while (i < rest.size() && (is_digit(rest[i]) || rest[i] == ',' || rest[i] == '.')) ++i;
    for (;;) {
      std::string_view tail = rest.substr(i);
      if (tail.starts_with(" ")) {
        i += 1;
      } else if (tail.starts_with("\u00a0") ) {
        i += 2;
      } else if (tail.starts_with("\u202f")) {
        i += 3;
      } else {
        break;
      }
    }
    if (i < rest.size() && rest[i] == '%') return clean_document_name(text.substr(0, at));
  }
  if (!fallback) return std::nullopt;
  const auto cut = text.find(" @");
  return clean_document_name(cut == std::string_view::npos ? text : text.substr(0, cut));
}

// "<before> - [<inner>]" at the end of the title.
std::optional<std::pair<std::string_view, std::string_view>> dash_bracket(std::string_view title) {
  const std::string_view t = trim_unicode_end(title);
  if (!t.ends_with("]")) return std::nullopt;
  const std::string_view body = t.substr(0, t.size() - 1);
  const auto at = body.find(" - [");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{trim_unicode(body.substr(0, at)), trim_unicode(body.substr(at + 4))};
}

Opt rule_photoshop(std::string_view title) {
  if (auto parts = dash_bracket(title); parts && starts_with_ci(parts->first, "adobe photoshop")) {
    return photoshop_name(parts->second, false);
  }
  if (auto found = strip_app_suffix(title, {"Adobe Photoshop"})) return photoshop_name(*found, true);
  if (starts_with_ci(title, "adobe photoshop")) return std::nullopt;
  return photoshop_name(title, false);
}

// The earliest separator occurrence (the shorter separator at equal starts).
std::optional<std::pair<std::size_t, std::size_t>> earliest_separator(std::string_view s) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  for (std::string_view sep : kTitleSeparators) {
    const auto at = s.find(sep);
    if (at == std::string_view::npos) continue;
    if (!best || at < best->first || (at == best->first && sep.size() < best->second)) best = {{at, sep.size()}};
  }
  return best;
}

Opt rule_clip(std::string_view title) {
  const std::string low = lower(title);
  std::optional<std::size_t> best;
  for (std::string_view sep : kTitleSeparators) {
    for (std::string_view name : kPaintNames) {
      const auto at = low.rfind(std::string(sep) + std::string(name));
      if (at != std::string::npos && (!best || at > *best)) best = at;
    }
  }
  if (best) return finish_clip_name(title.substr(0, *best));
  for (std::string_view name : kPaintNames) {
    if (!std::string_view(low).starts_with(name)) continue;
    const std::string_view rest = title.substr(name.size());
    auto sep = earliest_separator(rest);
    if (!sep) return std::nullopt;
    return finish_clip_name(rest.substr(sep->first + sep->second));
  }
  auto [stripped, changed] = strip_view_info(title);
  if (changed) return finish_clip_name(stripped);
  return std::nullopt;
}

bool is_size_unit_text(std::string_view s) {
  const auto space = s.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  for (char c : s.substr(0, space)) {
    if (!(is_digit(c) || c == ',' || c == '.')) return false;
  }
  const std::string_view unit = s.substr(space + 1);
  return unit == "B" || unit == "KiB" || unit == "MiB" || unit == "GiB" || unit == "TiB";
}

Opt rule_krita(std::string_view title) {
  auto found = strip_app_suffix(title, {"Krita"});
  if (!found) return std::nullopt;
  std::string_view t = trim_unicode_end(strip_chars(*found, "*", false, true));
  if (t.ends_with(")")) {
    const std::string_view body = t.substr(0, t.size() - 1);
    const auto open = body.rfind(" (");
    if (open != std::string_view::npos && is_size_unit_text(body.substr(open + 2))) {
      t = trim_unicode_end(body.substr(0, open));
    }
  }
  t = trim_unicode(t);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = trim_unicode(t.substr(1, t.size() - 2));
  return clean_document_name(t);
}

Opt rule_sai(std::string_view title) {
  if (auto found = strip_app_suffix(title, {"SAI", "PaintTool SAI"})) return clean_document_name(*found);
  auto keep_with_extension = [](Opt doc) -> Opt {
    if (doc && has_file_extension(*doc)) return doc;
    return std::nullopt;
  };
  if (auto parts = dash_bracket(title);
      parts && (starts_with_ci(parts->first, "sai") || starts_with_ci(parts->first, "painttool sai"))) {
    return keep_with_extension(clean_document_name(parts->second));
  }
  if (starts_with_ci(title, "sai") || starts_with_ci(title, "painttool sai")) {
    auto sep = earliest_separator(title);
    if (!sep) return std::nullopt;
    return keep_with_extension(clean_document_name(title.substr(sep->first + sep->second)));
  }
  Opt doc = clean_document_name(title);
  if (doc && ends_with_extension(*doc, kSaiExtensions)) return doc;
  return std::nullopt;
}

// "<before> [<inner>]" whose inner text names a .blend file.
std::optional<std::pair<std::string_view, std::string_view>> bracketed_blend(std::string_view text) {
  const std::string_view t = trim_unicode_end(text);
  if (!t.ends_with("]")) return std::nullopt;
  const std::string_view body = t.substr(0, t.size() - 1);
  const auto at = body.find(" [");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view before = trim_unicode(body.substr(0, at));
  std::string_view inner = trim_unicode(body.substr(at + 2));
  if (inner.size() >= 11 && ends_with_ci(inner, "(recovered)")) inner = trim_unicode_end(inner.substr(0, inner.size() - 11));
  const std::string low = lower(inner);
  const auto blend = low.rfind(".blend");
  if (blend == std::string::npos) return std::nullopt;
  for (char c : std::string_view(low).substr(blend + 6)) {
    if (!is_digit(c)) return std::nullopt;
  }
  return std::pair{before, inner};
}

Opt rule_blender(std::string_view title) {
  if (auto parts = bracketed_blend(title);
      parts && equals_ignore_ascii_case(strip_chars(parts->first, "*", false, true), "blender")) {
    return clean_document_name(parts->second);
  }
  auto found = strip_app_suffix(title, {"Blender"});
  if (!found) return std::nullopt;
  if (auto parts = bracketed_blend(*found)) return clean_document_name(parts->second);
  return clean_document_name(*found);
}

Opt rule_autocad(std::string_view title) {
  if (auto parts = dash_bracket(title); parts && ends_with_extension(parts->second, kDrawingExtensions)) {
    return clean_document_name(parts->second);
  }
  const auto dash = title.rfind(" - ");
  if (dash != std::string_view::npos) {
    const std::string_view after = title.substr(dash + 3);
    if (ends_with_extension(after, kDrawingExtensions)) return clean_document_name(after);
  }
  if (auto found = strip_app_suffix(title, {"AutoCAD"})) return clean_document_name(*found);
  return std::nullopt;
}

Opt rule_obsidian(std::string_view title) {
  auto found = strip_app_suffix(title, {"Obsidian"});
  if (!found) return std::nullopt;
  const auto dash = found->rfind(" - ");
  if (dash == std::string_view::npos) return std::nullopt;
  return non_empty(trim_unicode(found->substr(0, dash)));
}

Opt rule_generic(DocumentApp app, std::string_view title) {
  std::vector<std::string> candidates;
  auto add = [&](std::string_view raw) {
    std::string c = lower_case_unicode(trim_unicode(raw));
    if (count_chars(c) < 2) return;
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(std::move(c));
  };
  add(app.display_name);
  {
    std::string_view exe = app.executable;
    const auto cut = exe.find_last_of("\\/|");
    if (cut != std::string_view::npos) exe.remove_prefix(cut + 1);
    std::string file = lower(exe);
    if (file.ends_with(".exe")) file.resize(file.size() - 4);
    add(file);
  }
  auto is_candidate = [&](const std::string& s) {
    return std::find(candidates.begin(), candidates.end(), s) != candidates.end();
  };
  if (is_candidate(lower_case_unicode(trim_unicode(title)))) return std::nullopt;

  std::vector<std::pair<std::size_t, std::size_t>> hits;
  for (std::string_view sep : kGenericSeparators) {
    for (auto at = title.find(sep); at != std::string_view::npos; at = title.find(sep, at + 1)) {
      hits.emplace_back(at, at + sep.size());
    }
  }
  std::sort(hits.begin(), hits.end());

  std::string_view doc = title;
  bool found = false;
  for (auto it = hits.rbegin(); it != hits.rend() && !found; ++it) {
    const std::string after = lower_case_unicode(trim_unicode_start(title.substr(it->second)));
    for (const std::string& c : candidates) {
      if (after.starts_with(c)) {
        doc = title.substr(0, it->first);
        found = true;
        break;
      }
    }
  }
  for (auto it = hits.begin(); it != hits.end() && !found; ++it) {
    if (is_candidate(lower_case_unicode(trim_unicode(title.substr(0, it->first))))) {
      doc = title.substr(it->second);
      found = true;
    }
  }

  std::string_view t = trim_unicode(doc);
  for (;;) {
    std::string_view before = t;
    t = strip_chars(t, "*", true, true);
    while (t.starts_with("\u25cf")) t.remove_prefix(3);
    while (t.ends_with("\u25cf")) t.remove_suffix(3);
    if (t == before) break;
  }
  t = trim_unicode(t);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = trim_unicode(t.substr(1, t.size() - 2));
  if (t.empty() || is_candidate(lower_case_unicode(t))) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string lower_case_unicode(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return lower(s);
  std::string out(s.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                           static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return lower(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return lower(s);
}

DocumentAppKind classify_document_app(std::string_view executable) {
  const std::string_view t = trim_unicode(executable);
  if (t.empty()) return K::NotDocument;
  const std::string l = lower(t);
  for (const KindNames& k : kKinds) {
    for (std::string_view name : k.names) {
      if (l.ends_with(name)) return k.kind;
    }
  }
  return K::NotDocument;
}

DocumentAppKind classify_document_app_by_title(std::string_view title) {
  const std::string l = lower(trim_unicode(title));
  std::optional<std::size_t> end;
  for (std::string_view sep : kTitleSeparators) {
    const auto at = l.rfind(sep);
    if (at != std::string::npos && (!end || at + sep.size() > *end)) end = at + sep.size();
  }
  if (!end) return K::NotDocument;
  const std::string_view after = std::string_view(l).substr(*end);
  for (std::string_view name : kPaintNames) {
    if (after.starts_with(name)) return K::ClipStudioPaint;
  }
  if (after.starts_with("painttool sai")) return K::PaintToolSai;
  return K::NotDocument;
}

bool is_document_app_disabled(const DocumentAppLists& lists, std::string_view executable) {
  const std::string l = lower(trim_unicode(executable));
  return std::find(lists.document_apps_disabled.begin(), lists.document_apps_disabled.end(), l) !=
         lists.document_apps_disabled.end();
}

DocumentAppKind resolve_document_kind(const DocumentAppLists& lists, std::string_view executable,
                                      std::string_view title) {
  const std::string_view t = trim_unicode(executable);
  if (t.empty()) return K::NotDocument;
  const std::string l = lower(t);
  if (is_document_app_disabled(lists, l)) return K::NotDocument;
  if (K kind = classify_document_app(l); kind != K::NotDocument) return kind;
  if (K kind = classify_document_app_by_title(title); kind != K::NotDocument) return kind;
  const auto& enabled = lists.document_apps_enabled;
  return std::find(enabled.begin(), enabled.end(), l) != enabled.end() ? K::UserListed : K::NotDocument;
}

std::optional<std::string> document_name_from_title(DocumentApp app, std::string_view raw_title,
                                                    const DocumentAppLists& lists) {
  const std::string_view title = trim_unicode(raw_title);
  if (title.empty()) return std::nullopt;
  switch (resolve_document_kind(lists, app.executable, title)) {
    case K::VsCode: return rule_vscode(title);
    case K::Browser: return rule_browser(title);
    case K::PdfReader: return rule_pdf(title);
    case K::NotepadPlusPlus: return rule_notepad_plus_plus(title);
    case K::Notepad: return rule_notepad(title);
    case K::Word: return rule_office(title, "Word");
    case K::Excel: return rule_office(title, "Excel");
    case K::PowerPoint: return rule_office(title, "PowerPoint");
    case K::Chat: return title_unless_app_name(title, kChatNames);
    case K::Photoshop: return rule_photoshop(title);
    case K::ClipStudioPaint: {
      Opt name = rule_clip(title);
      if (name && classify_document_app(app.executable) != K::ClipStudioPaint) return with_clip_extension(*name);
      return name;
    }
    case K::Krita: return rule_krita(title);
    case K::PaintToolSai: return rule_sai(title);
    case K::Blender: return rule_blender(title);
    case K::AutoCad: return rule_autocad(title);
    case K::Obsidian: return rule_obsidian(title);
    case K::UserListed: return rule_generic(app, title);
    case K::NotDocument: return std::nullopt;
  }
  return std::nullopt;
}

bool is_placeholder_document_name(DocumentAppKind kind, std::string_view name) {
  if (name.size() > 1 && name.front() == '(' && name.back() == ')') name = trim_unicode(name.substr(1, name.size() - 2));
  const Placeholders* entry = nullptr;
  for (const Placeholders& p : kPlaceholders) {
    if (p.kind == kind) entry = &p;
  }
  if (!entry) return false;
  for (std::string_view prefix : entry->prefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    for (std::string_view ext : entry->extensions) {
      if (rest.ends_with(ext)) {
        rest.remove_suffix(ext.size());
        break;
      }
    }
    rest = strip_chars(rest, " -_", true, false);
    if (rest.size() <= 4 && std::all_of(rest.begin(), rest.end(), is_digit)) return true;
  }
  return false;
}

bool is_document_app(std::string_view executable, std::string_view display_name) {
  if (classify_document_app(executable) != K::NotDocument) return true;
  const std::string d = lower(trim_unicode(display_name));
  for (std::string_view name : kPaintNames) {
    if (d.starts_with(name)) return true;
  }
  return d.starts_with("painttool sai");
}

DocumentAppLists document_app_lists_for(std::string_view executable, bool enabled) {
  DocumentAppLists out;
  (enabled ? out.document_apps_enabled : out.document_apps_disabled).emplace_back(executable);
  return out;
}

std::optional<std::string> clean_document_name(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.size() >= 10 && ends_with_ci(t, "[modified]")) t = trim_unicode_end(t.substr(0, t.size() - 10));
  t = trim_unicode(strip_chars(t, "*", true, true));
  return non_empty(last_piece(t));
}

std::pair<std::string, bool> strip_view_info(std::string_view input) {
  std::string text(input);
  bool changed = false;
  for (;;) {
    const std::string_view t = trim_unicode_end(strip_chars(text, "*", false, true));
    std::optional<std::size_t> cut;
    const bool ascii_close = t.ends_with(")");
    const bool wide_close = t.ends_with("\uff09");
    if (ascii_close || wide_close) {
      const std::string_view open = ascii_close ? "(" : "\uff08";
      const std::string_view body = t.substr(0, t.size() - (ascii_close ? 1 : 3));
      const auto at = body.rfind(open);
      if (at != std::string_view::npos) {
        const std::string inside = lower(body.substr(at + open.size()));
        const bool digit = std::any_of(inside.begin(), inside.end(), is_digit);
        if (digit && (inside.find("px") != std::string::npos || inside.find("dpi") != std::string::npos ||
                      inside.find('%') != std::string::npos)) {
          cut = at;
        }
      }
    }
    if (!cut) {
      std::optional<std::size_t> word_start;
      for (std::size_t end = t.size(); end > 0;) {
        auto [cp, start] = code_point_before(t, end);
        if (text::is_unicode_space(cp)) {
          word_start = end;
          break;
        }
        end = start;
      }
      if (!word_start) break;
      const std::string_view word = strip_chars(t.substr(*word_start), "@", true, false);
      if (word.size() >= 2 && word.back() == '%' &&
          std::all_of(word.begin(), word.end() - 1, [](char c) { return is_digit(c) || c == ',' || c == '.'; })) {
        cut = *word_start;
      }
    }
    if (!cut) break;
    const std::string_view before = t.substr(0, *cut);
    if (trim_unicode(strip_chars(before, "*", false, true)).empty()) break;
    text = std::string(trim_unicode_end(before));
    changed = true;
  }
  return {std::move(text), changed};
}

bool has_file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return false;
  bool letter = false;
  for (char c : ext) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !is_digit(c)) return false;
    letter |= alpha;
  }
  return letter && !trim_unicode(name.substr(0, dot)).empty();
}

}  // namespace sorvane::focus
