#include "feature/focus/tracker/names.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;
using platform::focus::ExecutableNames;
using platform::focus::Pid;
using platform::focus::ProcessHandle;

// Processes the test scripts; version resources are read only when the
// test lets them through.
class ScriptedQueries final : public platform::focus::ProcessQueries {
 public:
  struct Proc {
    std::string path;  // empty: cannot be opened
    std::string exe;   // empty: not in the process list
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  };

  void set(Pid pid, Proc p) {
    std::lock_guard lock(mutex_);
    procs_[pid] = std::move(p);
  }
  void end(Pid pid) {
    std::lock_guard lock(mutex_);
    procs_[pid].alive->store(false);
  }
  void hold_identification(bool hold) {
    std::lock_guard lock(mutex_);
    hold_identify_ = hold;
    cv_.notify_all();
  }
  void hold_versions(bool hold) {
    std::lock_guard lock(mutex_);
    hold_versions_ = hold;
    cv_.notify_all();
  }
  std::vector<std::string> version_reads() {
    std::lock_guard lock(mutex_);
    return version_reads_;
  }

  std::optional<std::pair<ProcessHandle, std::string>> process_image_path(Pid pid) override {
    std::unique_lock lock(mutex_);
    ++identify_started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_identify_; });
    auto it = procs_.find(pid);
    if (it == procs_.end() || it->second.path.empty() || !it->second.alive->load()) return std::nullopt;
    return std::pair{ProcessHandle(std::shared_ptr<const std::atomic<bool>>(it->second.alive)), it->second.path};
  }
  std::optional<std::string> process_exe_name(Pid pid) override {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(pid);
    if (it == procs_.end() || it->second.exe.empty()) return std::nullopt;
    return it->second.exe;
  }
  ExecutableNames version_names(const std::string& path) override {
    std::unique_lock lock(mutex_);
    version_reads_.push_back(path);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_versions_; });
    return {"vendor|" + path, "Named " + path};
  }
  void wait_identify_started(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return identify_started_ >= n; });
  }
  void wait_version_reads(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return version_reads_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<Pid, Proc> procs_;
  bool hold_identify_ = false;
  bool hold_versions_ = false;
  int identify_started_ = 0;
  std::vector<std::string> version_reads_;
};

class Names : public ::testing::Test {
 protected:
  Names() {
    NameConfig config;
    config.on_answer = [this] {
      std::lock_guard lock(mutex_);
      ++answers_;
      cv_.notify_all();
    };
    resolver = *NameResolver::create(queries, clock, config);
  }
  // Waits until the worker threads have answered `n` requests in all.
  void wait_answers(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return answers_ >= n; });
  }

  // The worker threads use these until the resolver has joined them.
  std::mutex mutex_;
  std::condition_variable cv_;
  int answers_ = 0;
  std::shared_ptr<ScriptedQueries> queries = std::make_shared<ScriptedQueries>();
  async::ManualClock clock;
  std::shared_ptr<NameResolver> resolver;
};

TEST_F(Names, FromPathToVersionResource) {
  queries->set(10, {"/opt/Editor/editor-alpha", "editor-alpha"});
  queries->hold_versions(true);
  NameClient client = resolver->new_client();
  client.observe(10, false);
  EXPECT_FALSE(client.resolved_record(10));
  EXPECT_FALSE(client.display_record(10));
  wait_answers(1);  // identified from the path
  EXPECT_EQ(client.known_path(10), "/opt/Editor/editor-alpha");
  EXPECT_FALSE(client.display_record(10));  // provisional names wait a second
  clock.advance(1s);
  NameRecordPtr provisional = client.display_record(10);
  ASSERT_TRUE(provisional);
  EXPECT_TRUE(provisional->provisional);
  EXPECT_EQ(provisional->names.display_name, "editor-alpha");
  EXPECT_FALSE(client.resolved_record(10));

  queries->hold_versions(false);
  wait_answers(2);
  NameRecordPtr resolved = client.resolved_record(10);
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->provisional);
  EXPECT_EQ(resolved->names.display_name, "Named /opt/Editor/editor-alpha");
  EXPECT_EQ(client.lookup(10).kind, NameLookup::Kind::resolved);

  // Another process of the same executable, in another letter case: from
  // the cache, without reading the resource again.
  queries->set(11, {"/OPT/editor/Editor-Alpha", "editor-alpha"});
  client.observe(11, false);
  wait_answers(3);
  ASSERT_TRUE(client.resolved_record(11));
  EXPECT_EQ(client.resolved_record(11)->names.display_name, "Named /opt/Editor/editor-alpha");
  EXPECT_EQ(queries->version_reads().size(), 1u);
}

TEST_F(Names, OneReadServesTwoProcessesOfOneExecutable) {
  queries->set(20, {"/usr/bin/notes-beta", "notes-beta"});
  queries->set(21, {"/usr/bin/notes-beta", "notes-beta"});
  queries->hold_versions(true);
  NameClient client = resolver->new_client();
  client.observe(20, false);
  queries->wait_version_reads(1);
  client.observe(21, false);
  wait_answers(2);  // both identified
  EXPECT_EQ(client.known_path(21), "/usr/bin/notes-beta");
  client.observe(21, false);  // still being read: no second request
  queries->hold_versions(false);
  wait_answers(3);
  EXPECT_TRUE(client.resolved_record(20));
  EXPECT_TRUE(client.resolved_record(21));
  EXPECT_EQ(queries->version_reads().size(), 1u);
}

TEST_F(Names, ProcessListNamesAreRefreshedFailuresRetried) {
  queries->set(30, {"", "hidden-app"});
  NameClient client = resolver->new_client();
  client.observe(30, false);
  wait_answers(1);
  NameRecordPtr listed = client.resolved_record(30);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->path);
  clock.advance(4900ms);
  client.observe(30, false);
  EXPECT_TRUE(client.resolved_record(30));  // not yet refreshed
  queries->hold_identification(true);
  clock.advance(100ms);
  client.observe(30, false);
  EXPECT_FALSE(client.resolved_record(30));
  EXPECT_EQ(client.display_record(30)->names.display_name, "hidden-app");  // shown meanwhile
  queries->hold_identification(false);
  wait_answers(2);
  EXPECT_TRUE(client.resolved_record(30));

  client.observe(31, false);
  wait_answers(3);
  EXPECT_EQ(client.lookup(31).kind, NameLookup::Kind::failed);
  clock.advance(900ms);
  client.observe(31, false);
  EXPECT_EQ(client.lookup(31).kind, NameLookup::Kind::failed);
  queries->hold_identification(true);
  clock.advance(100ms);
  client.observe(31, false);
  EXPECT_EQ(client.lookup(31).kind, NameLookup::Kind::waiting);
  queries->hold_identification(false);
  wait_answers(4);
  queries->set(31, {"", "late"});
  client.observe(31, true);  // forced: at once
  wait_answers(5);
  EXPECT_EQ(client.lookup(31).kind, NameLookup::Kind::resolved);
}

TEST_F(Names, AnEndedProcessIsIdentifiedAgain) {
  queries->set(40, {"/usr/bin/first", "first"});
  NameClient client = resolver->new_client();
  client.observe(40, false);
  wait_answers(2);  // identified, then the resource
  ASSERT_TRUE(client.resolved_record(40));
  clock.advance(1h);
  client.observe(40, false);
  EXPECT_TRUE(client.resolved_record(40));  // an open process is never refreshed
  queries->end(40);
  queries->set(40, {"/usr/bin/second", "second"});
  client.observe(40, false);
  wait_answers(4);
  EXPECT_EQ(client.known_path(40), "/usr/bin/second");
}

TEST_F(Names, PendingProcessesGetTheFallbackName) {
  queries->set(50, {"/usr/bin/slow", "slow"});
  queries->hold_identification(true);
  NameClient client = resolver->new_client();
  client.observe(50, false);
  queries->wait_identify_started(1);
  EXPECT_FALSE(client.display_record(50));
  clock.advance(1s);
  EXPECT_FALSE(client.display_record(50));  // hands the pid to the fallback thread
  wait_answers(1);
  NameRecordPtr fallback = client.display_record(50);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->provisional);
  EXPECT_EQ(fallback->names.display_name, "slow");
  client.display_record(50);  // given only once
  queries->hold_identification(false);
  wait_answers(2);
  EXPECT_EQ(client.known_path(50), "/usr/bin/slow");
}

TEST_F(Names, AFullChannelNeverBlocksAndIsRetried) {
  queries->hold_identification(true);
  NameClient client = resolver->new_client();
  client.observe(1000, false);
  queries->wait_identify_started(1);  // the thread holds the first request
  for (Pid pid = 1001; pid <= 1065; ++pid) client.observe(pid, false);  // 64 fit, one is refused
  queries->hold_identification(false);
  wait_answers(65);
  EXPECT_EQ(client.lookup(1064).kind, NameLookup::Kind::failed);
  EXPECT_EQ(client.lookup(1065).kind, NameLookup::Kind::waiting);
  client.observe(1065, false);
  wait_answers(66);
  EXPECT_EQ(client.lookup(1065).kind, NameLookup::Kind::failed);
}

TEST_F(Names, OldEntriesArePrunedAboveThirtyTwo) {
  NameClient client = resolver->new_client();
  for (Pid pid = 1; pid <= 32; ++pid) client.observe(pid, false);
  wait_answers(32);
  clock.advance(601s);
  client.observe(1, false);
  EXPECT_NE(client.lookup(2).kind, NameLookup::Kind::unknown);  // 32 entries: nothing pruned
  client.observe(33, false);
  EXPECT_EQ(client.lookup(2).kind, NameLookup::Kind::unknown);
  EXPECT_NE(client.lookup(1).kind, NameLookup::Kind::unknown);  // seen just now
  EXPECT_NE(client.lookup(33).kind, NameLookup::Kind::unknown);
}

}  // namespace
}  // namespace sorvane::focus
