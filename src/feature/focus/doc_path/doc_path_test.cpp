#include "feature/focus/doc_path/doc_path.hpp"

#include <gtest/gtest.h>

#include "kernel/async/cancellation.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus::doc_path {
namespace {

using boost::asio::awaitable;

class ScriptedRunner final : public DocumentProbeRunner {
 public:
  awaitable<std::expected<std::string, SpawnFailed>> run(std::string program, std::vector<std::string> args) override {
    calls.emplace_back(std::move(program), std::move(args));
    if (hang) co_await async::CancellationToken().cancelled();
    if (!output) co_return std::unexpected(SpawnFailed{});
    co_return *output;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  std::optional<std::string> output = "";
  bool hang = false;
};

TEST(DocPath, ProgramIdsByTheExecutableNamesEnding) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Photoshop.exe", "Photoshop.Application"},
      {R"(C:\Program Files\Adobe\PHOTOSHOP.EXE)", "Photoshop.Application"},
      {"ACAD.EXE", "AutoCAD.Application"},
      {"acadlt.exe", std::nullopt},
      {"acad.exe.bak", std::nullopt},
      {"notepad.exe", std::nullopt},
  };
  for (const auto& [bundle, want] : cases) EXPECT_EQ(program_id_for(bundle), want) << bundle;
}

TEST(DocPath, OutputIsDecodedAndTrimmed) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"C:\\work\\a.psd\r\n", "C:\\work\\a.psd"},
      {"  \t\n", std::nullopt},
      {"", std::nullopt},
      {"C:\\\xff.psd", "C:\\\xEF\xBF\xBD.psd"},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(document_path_from_output(out), want) << out;
}

struct Probe {
  async::Runtime rt{{.workers = 1}};
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::shared_ptr<DocumentPathProbes> probes = std::make_shared<DocumentPathProbes>(runner, clock);
  std::optional<std::string> resolve(std::string bundle) {
    return async::run_test(rt, focus_resolve_active_document_path(probes, std::move(bundle)));
  }
};

TEST(DocPath, OneProbePerApplicationEveryFiveSeconds) {
  Probe p;
  p.runner->output = "D:\\plan.dwg\n";
  EXPECT_EQ(p.resolve("acad.exe"), "D:\\plan.dwg");
  ASSERT_EQ(p.runner->calls.size(), 1u);
  EXPECT_EQ(p.runner->calls[0].first, "powershell.exe");
  EXPECT_EQ(p.runner->calls[0].second,
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                                      "$ErrorActionPreference='Stop'; try { $app=[System.Runtime.InteropServices."
                                      "Marshal]::GetActiveObject('AutoCAD.Application'); $p=$app.ActiveDocument."
                                      "FullName; if ($p) { [Console]::Out.Write($p) } } catch { }"}));
  p.clock->advance(std::chrono::milliseconds(4'999));
  EXPECT_EQ(p.resolve("acad.exe"), std::nullopt);  // refused, nothing started
  EXPECT_EQ(p.runner->calls.size(), 1u);
  p.runner->output = "";
  EXPECT_EQ(p.resolve("photoshop.exe"), std::nullopt);  // the other application is not held back
  EXPECT_EQ(p.runner->calls.size(), 2u);
  p.clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(p.resolve("acad.exe"), std::nullopt);
  EXPECT_EQ(p.runner->calls.size(), 3u);
  EXPECT_EQ(p.resolve("notepad.exe"), std::nullopt);
  EXPECT_EQ(p.runner->calls.size(), 3u);
}

TEST(DocPath, AHangingOrMissingProbeAnswersNull) {
  Probe p;
  logging::LogCapture capture;
  p.runner->hang = true;
  auto r = async::run_test(p.rt, [&]() -> awaitable<std::optional<std::string>> {
    auto task = async::spawn(co_await boost::asio::this_coro::executor, "probe",
                             focus_resolve_active_document_path(p.probes, "acad.exe"));
    co_await p.clock->wait_for_sleepers(1);
    p.clock->advance(std::chrono::seconds(2));
    co_return *co_await task.join();
  });
  EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(capture.contains("doc_path: 解析取消或超时（回退 filename）"));
  // In flight no more; the next probe waits for 5 s after this one's start.
  p.runner->hang = false;
  p.runner->output = std::nullopt;
  EXPECT_EQ(p.resolve("acad.exe"), std::nullopt);
  EXPECT_EQ(p.runner->calls.size(), 1u);
  p.clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(p.resolve("acad.exe"), std::nullopt);
  EXPECT_EQ(p.runner->calls.size(), 2u);
  EXPECT_TRUE(capture.contains("doc_path: powershell spawn 失败（回退 filename）"));
}

}  // namespace
}  // namespace sorvane::focus::doc_path
