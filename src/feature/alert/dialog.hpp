#pragma once
// The desktop's open-file dialog, as the custom-sound import uses it. The
// desktop shell's native dialog is not on this platform: the program's
// dialog answers what the environment scripts ("SORVANE_FILE_DIALOG": the
// picked path; empty: the user cancels; unset: no dialog, which fails the
// import), and tests script their own.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::alert {

inline constexpr std::string_view kDialogVariable = "SORVANE_FILE_DIALOG";

struct OpenFileRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;
  bool operator==(const OpenFileRequest&) const = default;
};

struct DialogAnswer {
  enum class Kind : std::uint8_t {
    picked,
    cancelled,
    closed,  // the dialog went away without an answer
  };
  Kind kind = Kind::closed;
  // Picked: the entry as a local path; none when it is not one.
  std::optional<std::filesystem::path> path;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // One file; waits for the user without a time limit.
  virtual boost::asio::awaitable<DialogAnswer> pick_file(OpenFileRequest request) = 0;
};

// The dialog of this platform, scripted by the environment.
class EnvironmentFileDialog final : public FileDialog {
 public:
  explicit EnvironmentFileDialog(std::function<const char*(const char*)> getenv_fn = nullptr);
  boost::asio::awaitable<DialogAnswer> pick_file(OpenFileRequest request) override;

 private:
  std::function<const char*(const char*)> getenv_;
};

// Answers from a list, in order; records what was asked.
class ScriptedFileDialog final : public FileDialog {
 public:
  void answer(DialogAnswer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  void pick(std::filesystem::path path) { answer({DialogAnswer::Kind::picked, std::move(path)}); }
  std::vector<OpenFileRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  boost::asio::awaitable<DialogAnswer> pick_file(OpenFileRequest request) override;

 private:
  mutable std::mutex mutex_;
  std::deque<DialogAnswer> answers_;
  std::vector<OpenFileRequest> requests_;
};

}  // namespace sorvane::alert
