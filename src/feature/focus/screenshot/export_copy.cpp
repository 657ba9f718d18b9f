#include "feature/focus/screenshot/export_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::focus {

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

CommandError screenshot_error(std::string message) { return {"screenshot_error", std::move(message)}; }

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The last component of a path, ignoring trailing slashes and "." parts;
// empty for a root.
std::string last_component(std::string_view p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.ends_with("/.")) {
      p.remove_suffix(2);
      continue;
    }
    break;
  }
  if (p == "/" || p == "." || p.empty()) return {};
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

std::expected<std::string, CommandError> check_default_screenshot_name(std::string_view raw) {
  const std::string_view name = text::trim_unicode(raw);
  if (name.empty()) return std::unexpected(cmd_error_invalid_argument("默认截图文件名不得为空"));
  const CommandError invalid = cmd_error_invalid_argument("默认截图文件名非法");
  if (!text::is_utf8(name)) return std::unexpected(invalid);
  std::size_t chars = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto* end = p + name.size();
  while (p < end) {
    std::uint32_t cp = 0;
    p += text::decode_utf8(p, end, cp);
    ++chars;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return std::unexpected(invalid);
    if (cp < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos) {
      return std::unexpected(invalid);
    }
  }
  if (chars > 180) return std::unexpected(invalid);
  if (name.back() == '.' || name.back() == ' ' || name == "." || name == "..") return std::unexpected(invalid);
  const std::string lower = text::ascii_lowercase(std::string(name));
  if (!lower.ends_with(".jpg") && !lower.ends_with(".jpeg")) {
    return std::unexpected(cmd_error_invalid_argument("默认截图文件名必须使用 .jpg 或 .jpeg 扩展名"));
  }
  return std::string(name);
}

std::expected<std::optional<std::filesystem::path>, CommandError> dialog_path(const std::optional<std::string>& answer) {
  if (!answer) return std::optional<std::filesystem::path>();
  std::string_view a = *answer;
  const auto scheme = a.find("://");
  if (scheme == std::string_view::npos) return std::optional<std::filesystem::path>(std::filesystem::path(a));
  if (a.substr(0, scheme) != "file" || !a.substr(scheme + 3).starts_with("/")) {
    return std::unexpected(CommandError{"dialog_error", "无法解析保存对话框返回的路径: URL is not a local file"});
  }
  std::string decoded;
  for (std::size_t i = scheme + 3; i < a.size(); ++i) {
    if (a[i] == '%' && i + 2 < a.size() && std::isxdigit(static_cast<unsigned char>(a[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(a[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(a.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += a[i];
    }
  }
  return std::optional<std::filesystem::path>(std::filesystem::path(decoded));
}

std::expected<std::filesystem::path, CommandError> check_save_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.find('\0') != std::string::npos) return std::unexpected(cmd_error_invalid_argument("保存路径包含非法空字符"));
  if (!path.is_absolute()) return std::unexpected(cmd_error_invalid_argument("保存路径必须是绝对路径"));
  const std::string last = last_component(s);
  if (last.empty() || last == "..") return std::unexpected(cmd_error_invalid_argument("保存路径必须指向文件"));
  return path;
}

std::expected<void, CommandError> check_save_target(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(screenshot_error("检查截图保存目标失败: " + errno_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(cmd_error_invalid_argument("保存目标不得是符号链接"));
  if (S_ISDIR(st.st_mode)) return std::unexpected(cmd_error_invalid_argument("保存目标必须是普通文件"));
  return {};
}

std::expected<void, CommandError> write_screenshot_copy(const std::filesystem::path& target,
                                                        std::span<const std::uint8_t> bytes,
                                                        const std::function<ids::Uuid()>& fresh_id) {
  if (auto ok = check_save_target(target); !ok) return ok;
  const std::string name = last_component(target.native());
  std::filesystem::path parent = target.parent_path();
  if (parent.empty() || name.empty() || name == "..") {
    return std::unexpected(cmd_error_invalid_argument("保存路径缺少父目录"));
  }
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(screenshot_error("创建截图临时文件失败: " + errno_text(errno)));

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = ".sorvane-screenshot-" + fresh_id().to_string() + ".tmp";
    fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      return std::unexpected(screenshot_error("创建截图临时文件失败: " + errno_text(errno)));
    }
  }
  if (fd < 0) return std::unexpected(screenshot_error("无法分配唯一的截图临时文件"));
  Fd file(fd);

  auto fail = [&](CommandError e) -> std::expected<void, CommandError> {
    if (::unlinkat(dir.get(), temp.c_str(), 0) != 0 && errno != ENOENT) {
      e.message += "；清理截图临时文件失败: " + errno_text(errno);
    }
    return std::unexpected(std::move(e));
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(screenshot_error("写入截图临时文件失败: " + errno_text(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return fail(screenshot_error("写入截图临时文件失败: " + errno_text(errno)));
  if (::close(file.release()) != 0) return fail(screenshot_error("写入截图临时文件失败: " + errno_text(errno)));
  if (auto ok = check_save_target(target); !ok) return fail(std::move(ok.error()));
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    return fail(screenshot_error("原子替换截图副本失败: " + errno_text(errno)));
  }
  ::fsync(dir.get());
  return {};
}

}  // namespace sorvane::focus
