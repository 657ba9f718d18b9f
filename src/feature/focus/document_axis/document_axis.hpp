#pragma once
// Names the document a tracked application shows from nothing but its
// executable, display name and window title: a fixed set of application
// families, each recognised by its executable (two painting programs also by
// their titles) and each with its own rule for cutting the document name out
// of the title. Pure functions over UTF-8 text; cuts stay on character
// boundaries.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::focus {

// In the order the executable names are tested.
enum class DocumentAppKind : std::uint8_t {
  VsCode,
  Browser,
  PdfReader,
  NotepadPlusPlus,
  Notepad,
  Word,
  Excel,
  PowerPoint,
  Chat,
  Photoshop,
  ClipStudioPaint,
  Krita,
  PaintToolSai,
  Blender,
  AutoCad,
  Obsidian,
  UserListed,
  NotDocument,
};

// The user's per-application switches: executable names, trimmed, ASCII
// lower case, without empty entries.
struct DocumentAppLists {
  std::vector<std::string> document_apps_enabled;
  std::vector<std::string> document_apps_disabled;
  bool operator==(const DocumentAppLists&) const = default;
};

struct DocumentApp {
  std::string_view executable;
  std::string_view display_name;
};

// By the end of the lower-cased executable text (a bare name or a path).
DocumentAppKind classify_document_app(std::string_view executable);
// Only the two painting programs whose titles name them.
DocumentAppKind classify_document_app_by_title(std::string_view title);
// The disabled list removes any application; the enabled list adds only
// applications the built-in rules do not know.
DocumentAppKind resolve_document_kind(const DocumentAppLists& lists, std::string_view executable,
                                      std::string_view title);
std::optional<std::string> document_name_from_title(DocumentApp app, std::string_view title,
                                                    const DocumentAppLists& lists);
// A default name of a never-saved document ("untitled-1", "book1.xlsx").
// Prefixes compare byte for byte: pass a lower-cased name to ignore case.
bool is_placeholder_document_name(DocumentAppKind kind, std::string_view name);
bool is_document_app(std::string_view executable, std::string_view display_name);
bool is_document_app_disabled(const DocumentAppLists& lists, std::string_view executable);
DocumentAppLists document_app_lists_for(std::string_view executable, bool enabled);

// Helpers of the rules, exposed for their own tests.
std::optional<std::string> clean_document_name(std::string_view text);
std::pair<std::string, bool> strip_view_info(std::string_view text);
bool has_file_extension(std::string_view name);

// Full Unicode lower-casing of UTF-8 text.
std::string lower_case_unicode(std::string_view text);

}  // namespace sorvane::focus
