#pragma once
// A scripted dialog for tests: each call takes the next answer and records
// what it was asked.

#include <deque>
#include <mutex>

#include "platform/dialogs/dialogs.hpp"

namespace sorvane::platform::dialogs::testing {

class ScriptedDialogs final : public Dialogs {
 public:
  void push(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  Answer pick_folder() override { return next("folder"); }
  Answer save_file(const SaveFileRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      saves_.push_back(request);
    }
    return next("save");
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<SaveFileRequest> saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }

 private:
  Answer next(std::string kind) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(kind));
    if (answers_.empty()) return std::optional<std::string>();
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> asked_;
  std::vector<SaveFileRequest> saves_;
};

}  // namespace sorvane::platform::dialogs::testing
