#include "feature/focus/document_axis/document_axis.hpp"

#include <gtest/gtest.h>

namespace sorvane::focus {
namespace {

using K = DocumentAppKind;

TEST(DocumentAxis, ClassifiesByExecutableTitleAndLists) {
  EXPECT_EQ(classify_document_app("C:\\Program Files\\Microsoft VS Code\\Code.exe"), K::VsCode);
  EXPECT_EQ(classify_document_app("XCODE.EXE"), K::VsCode);
  EXPECT_EQ(classify_document_app("tencentqq.exe"), K::Chat);
  EXPECT_EQ(classify_document_app("PaintToolSAI.exe"), K::PaintToolSai);
  EXPECT_EQ(classify_document_app("  "), K::NotDocument);
  EXPECT_EQ(classify_document_app(""), K::NotDocument);

  EXPECT_EQ(classify_document_app_by_title("page - CLIP STUDIO PAINT PRO"), K::ClipStudioPaint);
  EXPECT_EQ(classify_document_app_by_title("CLIP STUDIO PAINT"), K::NotDocument);
  EXPECT_EQ(classify_document_app_by_title("x \u2014 PaintTool SAI Ver.2"), K::PaintToolSai);

  DocumentAppLists lists{{"myeditor.exe", "winword.exe"}, {"winword.exe", "other.exe"}};
  EXPECT_EQ(resolve_document_kind(lists, "WINWORD.EXE", "a - Word"), K::NotDocument);
  EXPECT_EQ(resolve_document_kind(lists, " myeditor.exe ", "t"), K::UserListed);
  EXPECT_EQ(resolve_document_kind({{"winword.exe"}, {}}, "winword.exe", "t"), K::Word);
  EXPECT_EQ(resolve_document_kind({}, "unknown.exe", "page - CLIP STUDIO PAINT PRO"), K::ClipStudioPaint);
  EXPECT_EQ(resolve_document_kind({}, "unknown.exe", "page"), K::NotDocument);
  EXPECT_TRUE(is_document_app_disabled(lists, " Other.EXE"));

  EXPECT_TRUE(is_document_app("x.exe", "  CLIP STUDIO PAINT EX"));
  EXPECT_TRUE(is_document_app("krita.exe", ""));
  EXPECT_FALSE(is_document_app("x.exe", "Editor"));
  EXPECT_EQ(document_app_lists_for("Tool.exe", false), (DocumentAppLists{{}, {"Tool.exe"}}));
}

struct NameCase {
  std::string_view exe;
  std::string_view title;
  std::optional<std::string_view> name;
  std::string_view display = "";
  DocumentAppLists lists = {};
};

TEST(DocumentAxis, CutsDocumentNamesOutOfTitles) {
  const DocumentAppLists mine{{"myeditor.exe"}, {}};
  const NameCase cases[] = {
      {"code.exe", "main.rs - project - Visual Studio Code", "main.rs - project"},
      {"code.exe", "Visual Studio Code", std::nullopt},
      {"code.exe", "   ", std::nullopt},
      {"chrome.exe", "Inbox - Google Chrome", "Inbox"},
      {"chrome.exe", "Google Chrome", std::nullopt},
      {"msedge.exe", "Docs - Microsoft\u200b Edge", "Docs"},
      {"firefox.exe", "Page \u2014 Mozilla Firefox", "Page"},
      {"acrobat.exe", "spec.pdf - Adobe Acrobat Pro", "spec.pdf"},
      {"acrobat.exe", "Adobe Acrobat Reader", std::nullopt},
      {"winword.exe", "Report.docx - Word", "Report.docx"},
      {"winword.exe", "Microsoft Word", std::nullopt},
      {"winword.exe", "word", std::nullopt},
      {"excel.exe", "Book1 - Excel", "Book1"},
      {"notepad++.exe", "*C:\\notes\\plan.txt - Notepad++", "plan.txt"},
      {"notepad++.exe", "Notepad++", std::nullopt},
      {"notepad.exe", "*memo.txt - Notepad", "memo.txt"},
      {"notepad.exe", "记事本", std::nullopt},
      {"wechat.exe", "微信", std::nullopt},
      {"wechat.exe", "Family group", "Family group"},
      {"photoshop.exe", "poster.psd @ 66.7% (RGB/8) - Adobe Photoshop", "poster.psd"},
      {"photoshop.exe", "Adobe Photoshop 2024 - [poster.psd @ 50% (RGB/8)]", "poster.psd"},
      {"photoshop.exe", "Adobe Photoshop 2024", std::nullopt},
      {"photoshop.exe", "a@b.psd @ 12,5\u00a0% (RGB/8)", "a@b.psd"},
      {"photoshop.exe", "poster.psd @ big - Adobe Photoshop", "poster.psd"},
      {"clipstudiopaint.exe", "illust.clip (1920 x 1080px, 350dpi, 50.0%) - CLIP STUDIO PAINT PRO", "illust.clip"},
      {"unknown.exe", "illust (1920 x 1080px, 350dpi, 50.0%) - CLIP STUDIO PAINT", "illust.clip"},
      {"unknown.exe", "新建画布 (1920 x 1080px, 350dpi, 50.0%) - CLIP STUDIO PAINT", "新建画布"},
      {"clipstudiopaint.exe", "CLIP STUDIO PAINT - [cover 100%]", "cover"},
      {"krita.exe", "photo.kra (2.4 MiB) - Krita", "photo.kra"},
      {"krita.exe", "photo.kra (2.4 mib) - Krita", "photo.kra (2.4 mib)"},
      {"krita.exe", "Krita", std::nullopt},
      {"blender.exe", "Blender* [C:\\scenes\\shot.blend1]", "shot.blend1"},
      {"blender.exe", "Blender [C:\\x\\shot.blend (Recovered)]", "shot.blend"},
      {"blender.exe", "Blender [C:\\x\\shot.txt]", std::nullopt},
      {"acad.exe", "Autodesk AutoCAD 2024 - [Drawing1.dwg]", "Drawing1.dwg"},
      {"acad.exe", "Autodesk AutoCAD 2024 - site.DXF", "site.DXF"},
      {"obsidian.exe", "note - vault - Obsidian 1.5.3", "note"},
      {"obsidian.exe", "vault - Obsidian 1.5.3", std::nullopt},
      {"sai2.exe", "PaintTool SAI - [sketch.sai]", "sketch.sai"},
      {"sai2.exe", "untitled", std::nullopt},
      {"sai2.exe", "sketch.sai2", "sketch.sai2"},
      {"myeditor.exe", "draft.txt - MyEditor", "draft.txt", "MyEditor", mine},
      {"myeditor.exe", "MyEditor - draft.txt", "draft.txt", "MyEditor", mine},
      {"myeditor.exe", "\u25cf draft.txt - MyEditor", "draft.txt", "MyEditor", mine},
      {"myeditor.exe", "MyEditor", std::nullopt, "MyEditor", mine},
      {"myeditor.exe", "[notes] | myeditor", "notes", "", mine},
      {"other.exe", "draft.txt - Other", std::nullopt},
  };
  for (const NameCase& c : cases) {
    auto name = document_name_from_title({c.exe, c.display}, c.title, c.lists);
    EXPECT_EQ(name, c.name ? std::optional<std::string>(*c.name) : std::nullopt) << c.exe << " | " << c.title;
  }
}

TEST(DocumentAxis, RecognisesPlaceholderNames) {
  struct Case {
    K kind;
    std::string_view name;
    bool placeholder;
  };
  const Case cases[] = {
      {K::VsCode, "untitled-3", true},     {K::VsCode, "Untitled-1", false},
      {K::Word, "document12.docx", true},  {K::Word, "document 12345", false},
      {K::ClipStudioPaint, "(無題)", true}, {K::NotepadPlusPlus, "new 1", true},
      {K::AutoCad, "drawing1.dwg", true},  {K::Browser, "untitled", false},
      {K::Excel, "book_2.xlsx", true},     {K::Krita, "not saved", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_placeholder_document_name(c.kind, c.name), c.placeholder) << c.name;
}

TEST(DocumentAxis, HelperRules) {
  EXPECT_TRUE(has_file_extension("a.psd"));
  EXPECT_FALSE(has_file_extension("a.123"));
  EXPECT_FALSE(has_file_extension("a.backup"));
  EXPECT_FALSE(has_file_extension(".psd"));

  EXPECT_EQ(strip_view_info("cover 100%"), std::pair(std::string("cover"), true));
  EXPECT_EQ(strip_view_info("100%"), std::pair(std::string("100%"), false));
  EXPECT_EQ(strip_view_info("pic (800 x 600px) @50%*"), std::pair(std::string("pic"), true));
  EXPECT_EQ(strip_view_info("图（1200 x 900px）"), std::pair(std::string("图"), true));

  EXPECT_EQ(clean_document_name("  *C:/dir/file.txt [Modified] "), "file.txt");
  EXPECT_EQ(clean_document_name("dir/"), std::nullopt);
  EXPECT_EQ(lower_case_unicode("ÄB Σ"), "äb σ");
}

}  // namespace
}  // namespace sorvane::focus
