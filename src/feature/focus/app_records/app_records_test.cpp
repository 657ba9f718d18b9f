#include "feature/focus/app_records/app_records.hpp"

#include <gtest/gtest.h>

#include <set>

#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"

namespace sorvane::focus {
namespace {

namespace stdfs = std::filesystem;
using sorvane::fs::testing::TempDir;
using sorvane::fs::testing::write_file;

TEST(AppRecords, PaintingProgramsAreKnownByNameOrTitle) {
  struct Case {
    std::string_view identity, display, title;
    std::optional<PaintApp> app;
  };
  const Case cases[] = {
      {"C:\\Program Files\\CELSYS\\CLIPStudioPaint.exe", "", "", PaintApp::ClipStudio},
      {"udmpaint.exe", "", "", PaintApp::UdmPaint},
      {"other.exe", "优动漫 PAINT", "", PaintApp::UdmPaint},
      {"other.exe", "", "  clip studio paint - canvas", PaintApp::ClipStudio},
      {"other.exe", "Editor", "CLIP STUDIO PAINT", std::nullopt},  // the display name wins over the title
      {"krita", "Krita", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paint_app_of(c.identity, c.display, c.title), c.app) << c.identity;
}

TEST(AppRecords, TheGateLooksAtTitlesDocumentsAndAge) {
  NameRecord clip;
  clip.names = {"clipstudiopaint.exe", "CLIP STUDIO PAINT"};
  const FileTime now = kUnixEpochFileTime + 17'000'000'000'000'000ULL;
  const FileTime second = 10'000'000;
  SegmentAttribution plain;
  SegmentAttribution titles_off;
  titles_off.title_apps = std::make_shared<const ListPair>(ListPair{{}, {"clipstudiopaint.exe"}});
  SegmentAttribution documents_off;
  documents_off.document_apps = std::make_shared<const ListPair>(ListPair{{}, {"clipstudiopaint.exe"}});
  struct Case {
    const char* name;
    const SegmentAttribution* attribution;
    FileTime ended;
    bool runs;
  };
  const Case cases[] = {
      {"ended 180 s ago", &plain, now - 180 * second, true},
      {"ended 181 s ago", &plain, now - 181 * second, false},
      {"ends after now", &plain, now + second, true},
      {"titles not recorded", &titles_off, now, false},
      {"document names switched off", &documents_off, now, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paint_records_gate(clip, *c.attribution, "", c.ended, now).has_value(), c.runs) << c.name;
}

TEST(AppRecords, ChoosingTheDocument) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> recent;
    std::optional<std::string> document;
  };
  const Case cases[] = {
      {{"C:\\art\\cat.clip"}, std::nullopt, "cat.clip"},
      {{"C:\\art\\cat.clip", "C:\\art\\Dog.clip"}, " c:/ART/dog.clip ", "dog.clip"},
      {{"C:\\art\\cat.clip", "C:\\art\\dog.clip"}, std::nullopt, std::nullopt},
      {{"C:\\art\\cat.clip", "C:\\art\\dog.clip"}, "C:\\art\\bird.clip", std::nullopt},
      {{}, "C:\\art\\cat.clip", std::nullopt},
      {{"C:\\art\\ "}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_paint_document(c.paths, c.recent), c.document);
}

TEST(AppRecords, ShellWindowClasses) {
  for (auto [name, shell] : std::vector<std::pair<std::string_view, bool>>{
           {"progman", true}, {"WORKERW", true}, {"WorkerW2", false}, {"Worker", false}, {"", false}})
    EXPECT_EQ(is_shell_window_class(name), shell) << name;
}

void make_database(const stdfs::path& p, const std::vector<std::string>& rows) {
  stdfs::create_directories(p.parent_path());
  auto conn = db::Connection::open({p.string()});
  ASSERT_TRUE(conn);
  (*conn)->run_blocking([&](db::Connection& c) {
    ASSERT_TRUE(c.execute("CREATE TABLE paint (_PW_ID INTEGER PRIMARY KEY, Path TEXT)"));
    for (const auto& r : rows) ASSERT_TRUE(c.exec("INSERT INTO paint (Path) VALUES (?1)", r));
  });
}

std::set<std::string> copies_under(const stdfs::path& root) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(root))
    if (e.path().filename().string().starts_with(kRecordsCopyPrefix)) out.insert(e.path().filename().string());
  return out;
}

TEST(AppRecords, LocatingPrefersTheNewestDatabaseAndAUsableVersionFolder) {
  TempDir dir;
  auto docs = dir.path() / "Documents";
  auto roaming = dir.path() / "Roaming";
  auto bases = paint_base_folders(PaintApp::ClipStudio, docs, roaming);
  ASSERT_EQ(bases.size(), 2u);
  make_database(bases[0] / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb", {"a"});
  make_database(bases[1] / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb", {"b"});
  stdfs::last_write_time(bases[0] / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb",
                         stdfs::file_time_type::clock::now() - std::chrono::hours(2));
  stdfs::create_directories(bases[1] / "CLIPStudioPaintVer1_0_0" / "PreviousDocument");
  write_file(bases[1] / "CLIPStudioPaintVer1_0_0" / "PreviousDocument" / "lastmodifiedcanvaspath", "");
  stdfs::create_directories(bases[1] / "CLIPStudioPaintVer1_5_0" / "PreviousDocument");
  write_file(bases[1] / "CLIPStudioPaintVer1_5_0" / "PreviousDocument" / "lastmodifiedcanvaspath", "x");
  auto found = locate_paint_databases(PaintApp::ClipStudio, bases);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->documents, bases[1] / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb");
  ASSERT_TRUE(found->recent);
  EXPECT_EQ(found->recent->parent_path().parent_path().filename(), "CLIPStudioPaintVer1_5_0");
  EXPECT_FALSE(locate_paint_databases(PaintApp::UdmPaint, paint_base_folders(PaintApp::UdmPaint, docs, roaming)));
}

TEST(AppRecords, CopiesAreQueriedAndAlwaysRemoved) {
  TempDir dir;
  auto temp_root = dir.path() / "tmp";
  stdfs::create_directories(temp_root);
  auto database = dir.path() / "DocumentOpen_paint.cmdb";
  make_database(database, {"C:\\art\\cat.clip", "C:\\art\\dog.clip"});
  write_file(dir.path() / "damaged.cmdb", "this is not a database, not even close to one");
  const std::string sql = "SELECT Path FROM paint ORDER BY _PW_ID";
  struct Case {
    stdfs::path source;
    std::optional<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {database, std::vector<std::string>{"C:\\art\\cat.clip", "C:\\art\\dog.clip"}},
      {dir.path() / "missing.cmdb", std::nullopt},
      {dir.path() / "damaged.cmdb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_database_copy_once(c.source, sql, temp_root), c.rows) << c.source;
    EXPECT_TRUE(copies_under(temp_root).empty());
  }
  // The source is never written.
  EXPECT_FALSE(stdfs::exists(dir.path() / "missing.cmdb"));
}

TEST(AppRecords, StaleCopiesOlderThanAnHourAreRemoved) {
  TempDir dir;
  const auto now = stdfs::file_time_type::clock::now();
  auto make = [&](const std::string& name, std::chrono::minutes age) {
    stdfs::create_directories(dir.path() / name);
    write_file(dir.path() / name / "records.db", "x");
    stdfs::last_write_time(dir.path() / name, now - age);
  };
  make("sorvane-app-records-abc123", std::chrono::minutes(61));
  make("sorvane-app-records-def456", std::chrono::minutes(59));
  make("sorvane-app-records-toolong1", std::chrono::minutes(120));
  make("other-folder", std::chrono::minutes(120));
  stdfs::create_directory_symlink(dir.path() / "other-folder", dir.path() / "sorvane-app-records-lnk789");
  remove_stale_records_copies(dir.path(), now);
  std::set<std::string> left;
  for (const auto& e : stdfs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"sorvane-app-records-def456", "sorvane-app-records-toolong1", "other-folder",
                                         "sorvane-app-records-lnk789"}));
  EXPECT_TRUE(stdfs::exists(dir.path() / "other-folder" / "records.db"));
}

}  // namespace
}  // namespace sorvane::focus

#include "kernel/async/testing.hpp"

namespace sorvane::focus {
namespace {

TEST(AppRecords, TheReaderReusesItsReadingWhileTheDatabasesStayTheSame) {
  TempDir dir;
  auto docs = dir.path() / "Documents";
  auto temp_root = dir.path() / "tmp";
  stdfs::create_directories(temp_root);
  auto db = docs / "CELSYS" / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb";
  make_database(db, {"C:\\art\\cat.clip"});
  async::Runtime rt{{.workers = 1, .blocking_threads = 1}};
  async::SystemClock clock;
  PaintRecordsReader reader({docs, std::nullopt, temp_root}, clock, rt.blocking());
  auto read = [&] {
    return async::run_test(rt, [&]() -> boost::asio::awaitable<std::optional<std::string>> {
      co_return co_await reader.document(PaintApp::ClipStudio);
    });
  };
  EXPECT_EQ(read(), "cat.clip");
  EXPECT_EQ(read(), "cat.clip");
  EXPECT_EQ(reader.copies_read(), 1);
  // A second open document changes the file: read again, and with two
  // documents and no recent canvas there is no answer.
  {
    auto conn = db::Connection::open({db.string()});
    (*conn)->run_blocking([](db::Connection& c) { ASSERT_TRUE(c.exec("INSERT INTO paint (Path) VALUES ('x.clip')")); });
  }
  // The file system's clock may not have moved since the first write.
  stdfs::last_write_time(db, stdfs::last_write_time(db) + std::chrono::seconds(1));
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(reader.copies_read(), 2);
  EXPECT_EQ(async::run_test(rt, [&]() -> boost::asio::awaitable<std::optional<std::string>> {
              co_return co_await reader.document(PaintApp::UdmPaint);
            }),
            std::nullopt);
  EXPECT_TRUE(copies_under(temp_root).empty());
}

}  // namespace
}  // namespace sorvane::focus
