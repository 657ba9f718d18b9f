#include "kernel/logging/writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "kernel/logging/line_queue.hpp"
#include "kernel/logging/log_files.hpp"
#include "kernel/logging/test_support.hpp"

namespace sorvane::logging {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Records what the writer thread does; can hold the thread inside write().
class RecordingOutput final : public LineOutput {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<std::size_t> flushed_at;  // line counts at each flush
    bool hold = false;
    bool holding = false;
  };

  explicit RecordingOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void write(std::string_view line, sys_days) override {
    std::unique_lock lock(shared_->mutex);
    shared_->holding = true;
    shared_->cv.notify_all();
    shared_->cv.wait(lock, [&] { return !shared_->hold; });
    shared_->lines.emplace_back(line);
  }
  void flush() override {
    std::lock_guard lock(shared_->mutex);
    shared_->flushed_at.push_back(shared_->lines.size());
  }

 private:
  std::shared_ptr<Shared> shared_;
};

const system_clock::time_point kAt = sys_days{2026y / 12 / 16} + 12h;

TEST(BoundedQueue, RefusesWhenFullAndKeepsOrder) {
  BoundedQueue<int> queue(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.try_push(i));
  int extra = 99;
  EXPECT_FALSE(queue.try_push(extra));
  EXPECT_EQ(extra, 99);
  EXPECT_EQ(queue.try_pop(), 0);
  int next = 3;
  EXPECT_TRUE(queue.try_push(next));  // the freed cell is reused
  EXPECT_EQ(queue.try_pop(), 1);
  EXPECT_EQ(queue.try_pop(), 2);
  EXPECT_EQ(queue.try_pop(), 3);
  EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST(BoundedQueue, CellsAreMadeWhenFirstReached) {
  // A queue as large as the writer's makes nothing until a line arrives.
  BoundedQueue<std::string> idle(kQueueCapacity);
  EXPECT_EQ(idle.allocated_cells(), 0u);

  // Two whole segments and part of a third, filled and drained twice round.
  constexpr int kCapacity = 2 * BoundedQueue<int>::kSegmentCells + 452;
  BoundedQueue<int> queue(kCapacity);
  int first = 0;
  ASSERT_TRUE(queue.try_push(first));
  EXPECT_EQ(queue.allocated_cells(), BoundedQueue<int>::kSegmentCells);
  for (int lap = 0; lap < 2; ++lap) {
    for (int i = lap == 0 ? 1 : 0; i < kCapacity; ++i) {
      int v = lap * kCapacity + i;
      ASSERT_TRUE(queue.try_push(v)) << v;
    }
    int extra = -1;
    EXPECT_FALSE(queue.try_push(extra));
    EXPECT_EQ(queue.allocated_cells(), static_cast<std::size_t>(kCapacity));
    for (int i = 0; i < kCapacity; ++i) ASSERT_EQ(queue.try_pop(), lap * kCapacity + i);
    EXPECT_EQ(queue.try_pop(), std::nullopt);
  }
}

TEST(BoundedQueue, ManyProducersLoseNothingThatWasAccepted) {
  BoundedQueue<int> queue(64);
  std::atomic<int> accepted{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 10000; ++i) {
        int v = p * 100000 + i;
        if (queue.try_push(v)) ++accepted;
      }
    });
  }
  std::set<int> seen;
  std::vector<int> last(4, -1);
  auto drain = [&] {
    while (auto v = queue.try_pop()) {
      EXPECT_TRUE(seen.insert(*v).second);
      int p = *v / 100000;
      EXPECT_GT(*v, last[p]);  // each producer's items stay in order
      last[p] = *v;
    }
  };
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done) drain();
  });
  for (auto& t : producers) t.join();
  done = true;
  consumer.join();
  drain();
  EXPECT_EQ(static_cast<int>(seen.size()), accepted.load());
}

TEST(LogWriter, FullQueueDropsNewLinesWithoutBlocking) {
  auto shared = std::make_shared<RecordingOutput::Shared>();
  shared->hold = true;
  LogWriter writer(std::make_unique<RecordingOutput>(shared), 4);

  ASSERT_TRUE(writer.push("first\n", kAt));
  {
    // The writer thread now sits in write() with the first line.
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->holding; });
  }
  std::vector<bool> accepted;
  for (int i = 0; i < 7; ++i) accepted.push_back(writer.push("line " + std::to_string(i) + "\n", kAt));
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, false, false, false}));

  {
    std::lock_guard lock(shared->mutex);
    shared->hold = false;
  }
  shared->cv.notify_all();
  EXPECT_TRUE(writer.stop());
  EXPECT_EQ(shared->lines,
            (std::vector<std::string>{"first\n", "line 0\n", "line 1\n", "line 2\n", "line 3\n"}));
  // Stopped: further lines are refused.
  EXPECT_FALSE(writer.push("late\n", kAt));
}

TEST(LogWriter, StopWritesEverythingQueuedAndFlushes) {
  auto shared = std::make_shared<RecordingOutput::Shared>();
  LogWriter writer(std::make_unique<RecordingOutput>(shared), 1000);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(writer.push(std::to_string(i), kAt));
  EXPECT_TRUE(writer.stop());
  EXPECT_TRUE(writer.stop());  // repeating is harmless
  ASSERT_EQ(shared->lines.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(shared->lines[i], std::to_string(i));
  ASSERT_FALSE(shared->flushed_at.empty());
  EXPECT_EQ(shared->flushed_at.back(), 500u);
}

TEST(LogFiles, FileNamesCarryTheUtcDate) {
  EXPECT_EQ(log_file_name(sys_days{2026y / 12 / 16}), "sorvane-client.log.2026-12-16");
  EXPECT_EQ(log_file_name(sys_days{987y / 1 / 2}), "sorvane-client.log.0987-01-02");
}

TEST(LogFiles, LinesGoToTheFileOfTheirDayAndAppend) {
  test::TempDir dir;
  const auto day1 = sys_days{2026y / 12 / 31};
  const auto day2 = day1 + days(1);
  const auto folder = dir.path() / "logs";
  {
    auto files = DailyLogFiles::create(folder, day1);
    ASSERT_TRUE(files) << files.error();
    (*files)->write("a\n", day1);
    (*files)->flush();
  }
  {
    // A restart on the same day continues the file.
    auto files = DailyLogFiles::create(folder, day1);
    ASSERT_TRUE(files);
    (*files)->write("b\n", day1);
    (*files)->write("c\n", day2);
    (*files)->write("late\n", day1);  // stays in the file in use
    (*files)->flush();
    (*files)->write("d\n", day2);
  }  // closing writes what is buffered
  EXPECT_EQ(test::read_file(folder / "sorvane-client.log.2026-12-31"), "a\nb\n");
  EXPECT_EQ(test::read_file(folder / "sorvane-client.log.2027-01-01"), "c\nlate\nd\n");
}

TEST(LogFiles, CreateFailsWhereNoFolderCanBe) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto files = DailyLogFiles::create(dir.path() / "file" / "logs", sys_days{2026y / 1 / 1});
  ASSERT_FALSE(files);
  EXPECT_FALSE(files.error().empty());
}

class Prune : public ::testing::Test {
 protected:
  void make(const std::string& name, std::uintmax_t size) {
    std::ofstream(dir_.path() / name).close();
    fs::resize_file(dir_.path() / name, size);  // sparse: cheap however large
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.insert(e.path().filename().string());
    return out;
  }
  test::TempDir dir_;
};

constexpr std::uintmax_t kTenMiB = 10'485'760;

std::string dated(int day) {
  return log_file_name(sys_days{2026y / 12 / 1} + days(day));
}

TEST_F(Prune, DeletesOldestLogFilesUntilWithinTheLimit) {
  for (int i = 0; i < 15; ++i) make(dated(i), kTenMiB);
  make("ui-stall-1234.dmp", 500 * kTenMiB);            // not ours: neither counted nor touched
  fs::create_directory(dir_.path() / dated(-1));         // a folder with a matching name
  fs::create_symlink(dir_.path() / "ui-stall-1234.dmp", dir_.path() / dated(-2));  // a link
  prune_log_folder(dir_.path());

  std::set<std::string> expected{"ui-stall-1234.dmp", dated(-1), dated(-2)};
  for (int i = 5; i < 15; ++i) expected.insert(dated(i));
  EXPECT_EQ(names(), expected);
}

TEST_F(Prune, UndatedFileCountsAndGoesFirst) {
  make("sorvane-client.log", 3 * kTenMiB);
  for (int i = 0; i < 8; ++i) make(dated(i), kTenMiB);
  prune_log_folder(dir_.path());  // 110 MiB: only the undated file must go
  std::set<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.insert(dated(i));
  EXPECT_EQ(names(), expected);
}

TEST_F(Prune, WithinTheLimitNothingIsDeleted) {
  for (int i = 0; i < 10; ++i) make(dated(i), kTenMiB);  // exactly the limit
  make("sorvane-client.lo", 50 * kTenMiB);                 // too short to count
  prune_log_folder(dir_.path());
  EXPECT_EQ(names().size(), 11u);
  prune_log_folder(dir_.path() / "absent");  // an unlistable folder is skipped
}

}  // namespace
}  // namespace sorvane::logging
