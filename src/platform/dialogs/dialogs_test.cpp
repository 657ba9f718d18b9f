#include "platform/dialogs/dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kernel/fs/testing.hpp"

namespace sorvane::platform::dialogs {
namespace {

// A stand-in dialog program: prints its arguments, one a line, then exits
// with the code named by its first argument.
std::filesystem::path script(const sorvane::fs::testing::TempDir& dir) {
  const auto path = dir / "dialog";
  sorvane::fs::testing::write_file(path, "#!/bin/sh\ncode=$1\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\nexit $code\n");
  ::chmod(path.c_str(), 0700);
  return path;
}

TEST(Dialogs, ZenityArgumentsCarryTheRequestAsSeparateWords) {
  EXPECT_EQ(zenity_folder_args(), (std::vector<std::string>{"--file-selection", "--directory"}));
  EXPECT_EQ(zenity_save_args({"Save screenshot copy", "JPEG image", {"jpg", "jpeg"}, "a; rm -rf ~.jpg"}),
            (std::vector<std::string>{"--file-selection", "--save", "--title=Save screenshot copy",
                                      "--filename=a; rm -rf ~.jpg", "--file-filter=JPEG image | *.jpg *.jpeg"}));
}

TEST(Dialogs, ExitCodesGiveAnswerCancelOrFailure) {
  sorvane::fs::testing::TempDir dir;
  const auto program = script(dir);
  // The first line only; arguments are passed as they are, no shell reads them.
  EXPECT_EQ(run_dialog_program(program, {"0", "/home/ada/$(x) pics", "second"}),
            Answer(std::optional<std::string>("/home/ada/$(x) pics")));
  EXPECT_EQ(run_dialog_program(program, {"1", "/ignored"}), Answer(std::optional<std::string>()));
  EXPECT_FALSE(run_dialog_program(program, {"5"}));
  EXPECT_FALSE(run_dialog_program(dir / "missing", {}));
}

TEST(Dialogs, WithoutZenityEveryDialogIsCancelled) {
  ZenityDialogs none([] { return std::nullopt; });
  EXPECT_EQ(none.pick_folder(), Answer(std::optional<std::string>()));
  EXPECT_EQ(none.save_file({"t", "f", {"jpg"}, "a.jpg"}), Answer(std::optional<std::string>()));
}

}  // namespace
}  // namespace sorvane::platform::dialogs
