#pragma once
// The desktop's folder picker and save dialog. Both block the calling
// thread until the user answers (callers run them on the blocking pool) and
// answer the chosen path as the dialog wrote it, or none when the user
// cancelled.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::dialogs {

struct SaveFileRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot
  std::string file_name;                // proposed
};

// A dialog that could not be shown or gave no answer: its reason.
using Answer = std::expected<std::optional<std::string>, std::string>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // No title, no filter, no starting folder.
  virtual Answer pick_folder() = 0;
  virtual Answer save_file(const SaveFileRequest& request) = 0;
};

// The argument vectors given to zenity (after the program itself).
std::vector<std::string> zenity_folder_args();
std::vector<std::string> zenity_save_args(const SaveFileRequest& request);

// Runs zenity from an argument vector (no shell) when it is on the PATH;
// without it every dialog answers as if the user cancelled.
class ZenityDialogs final : public Dialogs {
 public:
  // Default: "zenity" on the PATH.
  explicit ZenityDialogs(std::function<std::optional<std::filesystem::path>()> find_zenity = {})
      : find_zenity_(std::move(find_zenity)) {}
  Answer pick_folder() override;
  Answer save_file(const SaveFileRequest& request) override;

 private:
  Answer run(const std::vector<std::string>& args);
  std::function<std::optional<std::filesystem::path>()> find_zenity_;
};

// Starts `program` with `args`, reads its standard output to the end and
// waits for it: exit 0 is the answer's first line, exit 1 a cancel, anything
// else a failure.
Answer run_dialog_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace sorvane::platform::dialogs
