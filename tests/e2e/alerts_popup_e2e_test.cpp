// An achievement's card through the JSON-lines bridge, the real router and
// the alert commands, in one process with a signed-in session's lease and
// the manual clock: the binary has no post-login assembly yet, so no session
// there could lend the card its lease. The bridge plays the pop-up's page.

#include "feature/alert/testing.hpp"
#include "lib/bridge/json_lines.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane::e2e {
namespace {

class AlertPopupThroughBridge : public ::testing::Test {
 protected:
  AlertPopupThroughBridge() {
    EXPECT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    w_ = std::make_unique<alert::testing::AlertWorld>(nullptr, bridge_.get());
    bridge_->attach(w_->shell);
  }
  ~AlertPopupThroughBridge() override {
    w_.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  // The next `n` output lines, sorted.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      std::string line;
      char c;
      while (::read(out_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
      got.push_back(line);
    }
    std::sort(got.begin(), got.end());
    return got;
  }

  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<alert::testing::AlertWorld> w_;
};

TEST_F(AlertPopupThroughBridge, AnAchievementCardIsLaidOutShownAndClosesAfterSevenSeconds) {
  auto lease = w_->sign_in();
  bridge_->handle_line(
      R"({"id":1,"window":"main","cmd":"alert_show_achievement","args":{"args":{"title":" First focus ","body":"25 minutes",)"
      R"("badges":[{"art":"focus_1","group":"focus","frame":"gold","stars":1}]}}})");
  EXPECT_EQ(lines(1), std::vector<std::string>{
                          R"({"event":"alert:popup","window":"alert-popup","payload":[{"id":1,"kind":"achievement",)"
                          R"("source":"Achievement","title":"First focus","body":"25 minutes","buttons":[],)"
                          R"("close_label":"Close","badges":[{"art":"focus_1","group":"focus","frame":"gold","stars":1}]}]})"});
  EXPECT_FALSE(w_->popup_visible());

  bridge_->handle_line(R"({"id":2,"window":"alert-popup","cmd":"alert_popup_layout","args":{"height":148,"devicePixelRatio":1}})");
  EXPECT_EQ(lines(2), (std::vector<std::string>{R"({"id":1,"ok":"popup"})", R"({"id":2,"ok":null})"}));
  EXPECT_TRUE(w_->popup_visible());
  EXPECT_EQ(w_->shell.windows().state("alert-popup")->position, (platform::PhysicalPosition{1532, 1040 - 12 - 148}));

  w_->sleepers(1);
  w_->clock->advance(std::chrono::seconds(7));
  EXPECT_EQ(lines(1), std::vector<std::string>{R"({"event":"alert:popup","window":"alert-popup","payload":[]})"});
  EXPECT_FALSE(w_->popup_visible());
  bridge_->handle_line(R"({"id":3,"window":"alert-popup","cmd":"alert_popup_state","args":{}})");
  EXPECT_EQ(lines(1), std::vector<std::string>{R"({"id":3,"ok":[]})"});
}

}  // namespace
}  // namespace sorvane::e2e
