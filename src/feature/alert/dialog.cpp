#include "feature/alert/dialog.hpp"

#include <cstdlib>

namespace sorvane::alert {

EnvironmentFileDialog::EnvironmentFileDialog(std::function<const char*(const char*)> getenv_fn)
    : getenv_(getenv_fn ? std::move(getenv_fn) : [](const char* name) { return std::getenv(name); }) {}

boost::asio::awaitable<DialogAnswer> EnvironmentFileDialog::pick_file(OpenFileRequest) {
  const char* scripted = getenv_(std::string(kDialogVariable).c_str());
  if (scripted == nullptr) co_return DialogAnswer{DialogAnswer::Kind::closed, std::nullopt};
  const std::string_view entry(scripted);
  if (entry.empty()) co_return DialogAnswer{DialogAnswer::Kind::cancelled, std::nullopt};
  std::filesystem::path path(entry);
  if (!path.is_absolute()) co_return DialogAnswer{DialogAnswer::Kind::picked, std::nullopt};
  co_return DialogAnswer{DialogAnswer::Kind::picked, std::move(path)};
}

boost::asio::awaitable<DialogAnswer> ScriptedFileDialog::pick_file(OpenFileRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  if (answers_.empty()) co_return DialogAnswer{DialogAnswer::Kind::closed, std::nullopt};
  DialogAnswer a = std::move(answers_.front());
  answers_.pop_front();
  co_return a;
}

}  // namespace sorvane::alert
