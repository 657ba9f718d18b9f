// Focus tracking through the `sorvane` binary on a desktop of the test's own
// (Xvfb with a window manager stand-in): two small applications take turns
// in front, and what the user did reaches the account database, survives a
// crash, and a desktop that cannot be tracked says so.
//
// The dwell times are the scenario itself (the tracker measures them), so
// these waits are real seconds; everything else waits on events.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "feature/focus/screenshot/jpeg_decode_testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "sorvane_process.hpp"
#include "x11_fixture.hpp"

namespace sorvane::e2e {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testing::x11::TestWindow;
using testing::x11::WindowManagerStandIn;
using testing::x11::WindowOptions;
using testing::x11::XvfbServer;

const std::string kU = "0b6bd7e0-7777-4aaa-8aaa-0000000000f1";
const std::string kLogin =
    R"({"id":1,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}}})";

std::size_t count_of(const Lines& lines, std::string_view text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool is_event(const std::string& line, std::string_view name) {
  return line.starts_with(R"({"event":")" + std::string(name) + "\"");
}

// The two applications are copies of the test program under their own
// names, as two installed programs would be.
std::string program(const RunHome& home, const std::string& name) {
  const stdfs::path dir = home.root() / "bin";
  stdfs::create_directories(dir);
  const stdfs::path copy = dir / name;
  stdfs::copy_file(testing::x11::test_window_program(), copy, stdfs::copy_options::overwrite_existing);
  return copy.string();
}

// The test's desktop with the two applications on it, each painted its own
// colour.
struct Desktop {
  explicit Desktop(const RunHome& home)
      : wm(xvfb.display()),
        alpha(xvfb.display(), {.cls = "editor-alpha", .title = "draft.txt", .color = 0xcc2222, .pos = "10,10"},
              program(home, "editor-alpha")),
        beta(xvfb.display(), {.cls = "notes-beta", .title = "notes", .color = 0x22cc22, .pos = "300,10"},
             program(home, "notes-beta")) {}
  bool ready() const { return alpha.window() != 0 && beta.window() != 0; }
  // Puts the window in front and leaves it there: the time the user spends
  // in it.
  void dwell(const TestWindow& w, std::chrono::seconds d) {
    wm.activate(w.window());
    std::this_thread::sleep_for(d);
  }
  // The same, for a test that looks on while the user is in the window.
  template <class LookOn>
  void dwell(const TestWindow& w, std::chrono::seconds d, LookOn look_on) {
    const auto until = std::chrono::steady_clock::now() + d;
    wm.activate(w.window());
    look_on();
    std::this_thread::sleep_until(until);
  }

  XvfbServer xvfb;
  WindowManagerStandIn wm;
  TestWindow alpha;
  TestWindow beta;
};

class FocusTracking : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string access = token::testing::jwt_at(kU, now, now + 3600, "A1");
    script("sorvane.v1.AuthService/Login",
           R"({"message":{"accessToken":")" + access + R"(","refreshToken":"R1","user":{"id":")" + kU +
               R"(","email":"ada@example.com","displayName":"Ada","emailVerified":true}}})");
    script("sorvane.v1.EncryptionService/GetMyDek",
           R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x07')) + R"(","dekVersion":1}})");
    script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
    script("sorvane.v1.AuthService/Logout", R"({"message":{"ok":true}})");
  }

  std::unique_ptr<LiveSorvane> start(const RunHome& home, const XvfbServer& xvfb, bool wayland = false) {
    Launch launch{.env = {{"SORVANE_API_ENDPOINT", service().base_url()},
                          {"DISPLAY", xvfb.display()},
                          {"WAYLAND_DISPLAY", wayland ? std::optional<std::string>("wayland-0") : std::nullopt},
                          {"XDG_SESSION_TYPE", std::nullopt},
                          {"TZ", "UTC"}}};
    return LiveSorvane::start(home, launch);
  }

  // Starts the binary, signs in and waits until the tracker publishes its
  // first display state; none (a failure noted) when it did not.
  std::unique_ptr<LiveSorvane> tracking(const RunHome& home, const XvfbServer& xvfb) {
    auto p = start(home, xvfb);
    if (!p) {
      ADD_FAILURE() << "sorvane did not start";
      return nullptr;
    }
    p->send(kLogin);
    if (!p->wait_line([](const std::string& l) { return is_event(l, "focus:display-signal"); })) {
      ADD_FAILURE() << "no display state after sign-in\n" << lines_of(p->lines());
      return nullptr;
    }
    return p;
  }

  static void sign_out(LiveSorvane& p, int id) {
    EXPECT_EQ(p.call(id, "auth_logout"), R"({"id":)" + std::to_string(id) + R"(,"ok":null})");
    EXPECT_TRUE(p.wait_line([](const std::string& l) { return is_event(l, "auth:logged_out"); }));
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 0) << p.error_text();
  }

  static stdfs::path account(const RunHome& home) { return home.local() / "com.sorvane.app" / "users" / kU; }

  static Lines query(const stdfs::path& file, const std::string& sql) {
    auto conn = db::Connection::open({.path = file.string()});
    EXPECT_TRUE(conn);
    if (!conn) return {};
    auto rows = (*conn)->run_blocking([&](db::Connection& c) { return c.query_all<std::string>(sql); });
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
    return rows.value_or(Lines{});
  }
};

// A display signal's revision and expiry ("expires_at_ms"), from its line.
std::optional<std::pair<std::uint64_t, std::int64_t>> signal_of(const std::string& line) {
  static const std::regex form(R"re("revision":(\d+),"expires_at_ms":(-?\d+))re");
  std::smatch m;
  if (!is_event(line, "focus:display-signal") || !std::regex_search(line, m, form)) return std::nullopt;
  return std::pair{std::stoull(m[1]), std::stoll(m[2])};
}

// Asks for the display state at each new display signal until it shows the
// application; the last answer.
std::string display_showing(LiveSorvane& p, const std::string& app, int& id) {
  std::string answer;
  for (std::size_t seen = 0; seen < 60; ++seen) {
    std::size_t n = 0;
    if (!p.wait_line([&](const std::string& l) { return is_event(l, "focus:display-signal") && n++ == seen; })) break;
    answer = p.call(++id, "focus_get_current_display_state").value_or("no answer");
    if (answer.find(R"("display_name":")" + app + "\"") != std::string::npos) break;
  }
  return answer;
}

TEST_F(FocusTracking, TheApplicationsInFrontBecomeRows) {
  RunHome home;
  Desktop desk(home);
  ASSERT_TRUE(desk.ready()) << desk.alpha.refusal() << desk.beta.refusal();

  auto p = tracking(home, desk.xvfb);
  ASSERT_TRUE(p);
  int id = 1;
  std::string shown;
  desk.dwell(desk.alpha, 6s, [&] { shown = display_showing(*p, "editor-alpha", id); });
  const Lines while_alpha = p->lines();
  desk.dwell(desk.beta, 6s);
  desk.dwell(desk.alpha, 4s);
  sign_out(*p, ++id);

  // While alpha was in front the pages saw it verified, and the unchanged
  // state was signalled at most once a second.
  for (const char* part : {R"("status":"focusing")", R"("display_name":"editor-alpha")", R"("tracking_active":true)",
                           R"("unverified_reason":null)"}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
  }
  std::map<std::uint64_t, std::vector<std::int64_t>> by_revision;
  for (const auto& l : while_alpha) {
    if (auto s = signal_of(l)) by_revision[s->first].push_back(s->second);
  }
  for (const auto& [revision, expiries] : by_revision) {
    const auto [first, last] = std::ranges::minmax(expiries);
    EXPECT_LE(static_cast<std::int64_t>(expiries.size()), (last - first) / 1000 + 2) << "revision " << revision;
  }

  const Lines rows = query(account(home) / "data.db",
                           "SELECT bundle_id || ' ' || duration_ms FROM app_usages ORDER BY started_at");
  ASSERT_EQ(rows.size(), 3u) << lines_of(rows) << lines_of(home.log_lines());
  EXPECT_TRUE(rows[0].starts_with("editor-alpha ")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("notes-beta ")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("editor-alpha ")) << rows[2];
  const long beta_ms = std::stol(rows[1].substr(rows[1].find(' ') + 1));
  EXPECT_GE(beta_ms, 5000);
  EXPECT_LE(beta_ms, 7000);
  // Every segment was acknowledged: the spool is its header again.
  EXPECT_EQ(stdfs::file_size(account(home) / "focus-spool.bin"), 24u);
  EXPECT_EQ(count_of(p->lines(), "focus:tracking_failed"), 0u) << lines_of(p->lines());
}

TEST_F(FocusTracking, SegmentsOfAKilledProcessAreCommittedOnceAfterTheNextSignIn) {
  RunHome home;
  Desktop desk(home);
  ASSERT_TRUE(desk.ready()) << desk.alpha.refusal() << desk.beta.refusal();
  {
    auto p = tracking(home, desk.xvfb);
    ASSERT_TRUE(p);
    desk.dwell(desk.alpha, 4s);
    desk.dwell(desk.beta, 4s);
    p->signal(SIGKILL);
    p->wait_exit();
  }
  const stdfs::path data = account(home) / "data.db";
  {
    auto p = tracking(home, desk.xvfb);
    ASSERT_TRUE(p);
    sign_out(*p, 2);
  }
  // The alpha segment closed before the kill is there, whether the first
  // run committed it or the replay did; no segment is there twice.
  const Lines alpha_rows =
      query(data, "SELECT CAST(duration_ms AS TEXT) FROM app_usages WHERE bundle_id = 'editor-alpha' ORDER BY started_at");
  ASSERT_GE(alpha_rows.size(), 1u);
  EXPECT_GE(std::stol(alpha_rows[0]), 3000);
  EXPECT_EQ(query(data,
                  "SELECT bundle_id || ' ' || started_at FROM app_usages GROUP BY bundle_id, started_at "
                  "HAVING COUNT(*) > 1"),
            Lines{});
  EXPECT_EQ(stdfs::file_size(account(home) / "focus-spool.bin"), 24u);
}

// The day folder's name of a capture time: the binary runs in UTC.
std::string utc_day(std::int64_t ms) {
  const std::chrono::year_month_day day{
      std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)))};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

bool close_to(std::uint32_t rgb, std::uint32_t want) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((rgb >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
    if (std::abs(a - b) > 24) return false;
  }
  return true;
}

TEST_F(FocusTracking, WithGlobalConsentTheWindowInFrontIsCapturedAndIndexed) {
  RunHome home;
  Desktop desk(home);
  ASSERT_TRUE(desk.ready()) << desk.alpha.refusal() << desk.beta.refusal();
  auto p = tracking(home, desk.xvfb);
  ASSERT_TRUE(p);
  auto updated = p->call(2, "tracking_update_settings",
                         R"(,"args":{"args":{"screenshot_enabled":true,"screenshot_filter_mode":"global"}})");
  ASSERT_TRUE(updated && updated->starts_with(R"({"id":2,"ok":)")) << updated.value_or("no answer");
  // Opening beta asks for a capture once the user settles; the sign-out
  // waits for a capture that holds the storage.
  desk.dwell(desk.beta, 3s);
  sign_out(*p, 3);

  std::vector<stdfs::path> viewers, previews;
  for (const auto& e : stdfs::recursive_directory_iterator(account(home) / "screenshots")) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".thumb.jpg")) {
      previews.push_back(e.path());
    } else if (name.ends_with(".jpg")) {
      viewers.push_back(e.path());
    }
  }
  ASSERT_EQ(viewers.size(), 1u) << lines_of(home.log_lines());
  ASSERT_EQ(previews.size(), 1u);
  const std::string ms = viewers[0].stem().string();
  EXPECT_EQ(previews[0], viewers[0].parent_path() / (ms + ".thumb.jpg"));
  EXPECT_EQ(viewers[0].parent_path().filename().string(), utc_day(std::stoll(ms)));
  for (const auto& file : {viewers[0], previews[0]}) {
    const std::string bytes = fs::testing::read_file(file);
    auto decoded = focus::testing::decode_jpeg(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(decoded) << file;
    EXPECT_TRUE(close_to(decoded->centre_rgb, 0x22cc22)) << file << " " << std::hex << decoded->centre_rgb;
  }
  EXPECT_EQ(query(account(home) / "data.db", "SELECT taken_at_ms || ' ' || bundle_id FROM focus_screenshot_index"),
            Lines{ms + " notes-beta"});
}

TEST_F(FocusTracking, AWaylandSessionIsReportedOnceAndNotTracked) {
  RunHome home;
  XvfbServer xvfb;
  auto p = start(home, xvfb, true);
  ASSERT_TRUE(p);
  p->send(kLogin);
  const std::string failed = R"({"event":"focus:tracking_failed","window":null,"payload":"poll_unsupported"})";
  EXPECT_EQ(p->wait_line([](const std::string& l) { return is_event(l, "focus:tracking_failed"); }), failed);
  sign_out(*p, 2);
  const Lines log = home.log_lines();
  EXPECT_EQ(count_of(log, "focus tracking unavailable"), 1u);
  EXPECT_EQ(count_of(log, "wayland_session"), 1u);
  EXPECT_EQ(count_of(p->lines(), "focus:tracking_failed"), 1u);
}

}  // namespace
}  // namespace sorvane::e2e
