#include "feature/tracking/managed_root.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "kernel/json/text.hpp"
#include "kernel/json/text_reader.hpp"
#include "kernel/json/value.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::tracking {
namespace fs = std::filesystem;

namespace {

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& part : p.lexically_normal()) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<fs::path, std::error_code> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::unexpected(ec);
  return c;
}

std::string random_hex_token() {
  std::array<std::uint8_t, 32> bytes{};
  ids::random_bytes(bytes);
  return text::lower_hex(bytes);
}

// Creates one level; an existing folder is fine.
Result<void> create_level(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(storage_error_from_io("创建截图目录失败", last_error()));
  }
  return require_plain_directory(p, "截图目录层级");
}

// Every ancestor of an absolute path, the root included, as plain folders.
Result<void> require_plain_ancestors(const fs::path& p, std::string_view label) {
  fs::path at = p.root_path();
  SORVANE_TRY(require_plain_directory(at, label));
  for (const std::string& part : components(p.relative_path())) {
    at /= part;
    SORVANE_TRY(require_plain_directory(at, label));
  }
  return {};
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool same_root(const ManagedRoot& a, const ManagedRoot& b) { return a.path == b.path && same_root_identity(a, b); }

bool same_root_identity(const ManagedRoot& a, const ManagedRoot& b) {
  return same_path(a.canonical_path, b.canonical_path) && a.root_id == b.root_id && a.user_id == b.user_id &&
         a.device_id == b.device_id;
}

focus_pipeline::ManagedScreenshotRoot pipeline_root(const ManagedRoot& root) {
  return {root.path, root.canonical_path, root.root_id, std::string(kMarkerName)};
}

Error storage_error(std::string_view context, std::string_view what) {
  return err("storage_error", std::string(context) + ": " + std::string(what));
}

Error storage_error_from_io(std::string_view context, const std::error_code& ec) {
  return storage_error(context, ec.message());
}

Result<RootSentinel> parse_root_sentinel(std::string_view text) {
  const Error bad = storage_error("解析截图目录标记失败", "invalid owner marker");
  auto version_of = [](const json::Value& v) -> std::optional<std::uint32_t> {
    if (v.kind() != json::Kind::u64 || v.as_u64() > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v.as_u64());
  };
  auto uuid_of = [](const json::Value& v) -> std::optional<ids::Uuid> {
    if (!v.is_string()) return std::nullopt;
    auto u = ids::Uuid::parse(v.as_string());
    return u ? std::optional(*u) : std::nullopt;
  };
  std::optional<std::uint32_t> version;
  std::optional<ids::Uuid> user, device;
  std::optional<std::string> root_id;
  json::PieceReader reader(text);
  if (reader.enter_object()) {
    std::string key;
    bool has = false;
    while (reader.next_member(key, has) && has) {
      json::Value v;
      if (!reader.value(v)) return std::unexpected(bad);
      auto take = [&]<class T>(std::optional<T>& slot, std::optional<T> got) {
        if (slot || !got) return false;
        slot = std::move(got);
        return true;
      };
      bool ok = true;
      if (key == "version") ok = take(version, version_of(v));
      else if (key == "user_id") ok = take(user, uuid_of(v));
      else if (key == "device_id") ok = take(device, uuid_of(v));
      else if (key == "root_id") ok = take(root_id, v.is_string() ? std::optional(std::string(v.as_string())) : std::nullopt);
      if (!ok) return std::unexpected(bad);
    }
    if (has || !reader.finish()) return std::unexpected(bad);
  } else {
    auto whole = json::parse(text);
    if (!whole || !whole->is_array() || whole->as_array().size() != 4) return std::unexpected(bad);
    const json::Array& a = whole->as_array();
    version = version_of(a[0]);
    user = uuid_of(a[1]);
    device = uuid_of(a[2]);
    if (a[3].is_string()) root_id = std::string(a[3].as_string());
  }
  if (!version || !user || !device || !root_id) return std::unexpected(bad);
  return RootSentinel{*version, *user, *device, std::move(*root_id)};
}

std::string serialize_root_sentinel(const RootSentinel& s) {
  std::string out = "{\"version\":" + std::to_string(s.version) + ",\"user_id\":\"" + s.user_id.to_string() +
                    "\",\"device_id\":\"" + s.device_id.to_string() + "\",\"root_id\":";
  json::write(out, json::Value(std::string_view(s.root_id)));
  out += '}';
  return out;
}

Result<void> require_plain_directory(const fs::path& path, std::string_view label) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(storage_error_from_io("读取" + std::string(label) + "失败", last_error()));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(err("unsafe_screenshot_root", std::string(label) + "不是常规目录，已拒绝继续"));
  return {};
}

Result<RootSentinel> read_root_sentinel(const fs::path& root) {
  const fs::path marker = root / kMarkerName;
  struct stat st{};
  if (::lstat(marker.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(err("sentinel_missing", "截图目录缺少所有权标记"));
    return std::unexpected(storage_error_from_io("读取截图目录标记失败", last_error()));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(err("unsafe_screenshot_root", "截图目录所有权标记不是安全的常规文件"));
  Fd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ELOOP) return std::unexpected(err("unsafe_screenshot_root", "截图目录所有权标记不是安全的常规文件"));
    return std::unexpected(storage_error_from_io("打开截图目录标记失败", last_error()));
  }
  std::string text(kMaxMarkerBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(storage_error_from_io("打开截图目录标记失败", last_error()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxMarkerBytes) return std::unexpected(storage_error("解析截图目录标记失败", "owner marker too large"));
  text.resize(got);
  return parse_root_sentinel(text);
}

Result<RootSentinel> check_sentinel_owner(RootSentinel s, const ids::Uuid& user, const ids::Uuid& device) {
  if (s.version != 1 || s.user_id != user || s.device_id != device || s.root_id.size() != 64) {
    return std::unexpected(err("screenshot_owner_mismatch", "截图目录不属于当前账号与设备，已拒绝使用"));
  }
  return s;
}

Result<ManagedRoot> claim_screenshot_root(const fs::path& root, const ids::Uuid& user, const ids::Uuid& device) {
  auto canonical = canonical_of(root);
  if (!canonical) return std::unexpected(storage_error_from_io("校验截图目录失败", canonical.error()));
  auto existing = read_root_sentinel(root);
  if (!existing && existing.error().code != "sentinel_missing") return std::unexpected(existing.error());
  if (!existing) {
    // Written whole under a name of its own, then moved in without replacing:
    // a half-written marker never takes the final name.
    const RootSentinel fresh{1, user, device, random_hex_token()};
    const std::string bytes = serialize_root_sentinel(fresh);
    const fs::path temp = root / (std::string(kMarkerName) + ".tmp-" + random_hex_token().substr(0, 16));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) return std::unexpected(storage_error_from_io("创建截图目录标记失败", last_error()));
    std::size_t put = 0;
    while (put < bytes.size()) {
      const ssize_t n = ::write(fd.fd, bytes.data() + put, bytes.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || ::fsync(fd.fd) != 0) {
        const Error e = storage_error_from_io("写入截图目录标记失败", last_error());
        ::unlink(temp.c_str());
        return std::unexpected(e);
      }
      put += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.fd) != 0) {
      const Error e = storage_error_from_io("写入截图目录标记失败", last_error());
      ::unlink(temp.c_str());
      return std::unexpected(e);
    }
    const fs::path marker = root / kMarkerName;
    const long moved = ::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, marker.c_str(), RENAME_NOREPLACE);
    const int moved_errno = errno;
    if (moved != 0) ::unlink(temp.c_str());
    if (moved != 0 && moved_errno != EEXIST) {
      return std::unexpected(storage_error_from_io("创建截图目录标记失败", {moved_errno, std::generic_category()}));
    }
    if (moved == 0) {
      return ManagedRoot{root, *canonical, fresh.root_id, user, device};
    }
    // Another claim got there first: take its marker if it is ours.
    existing = read_root_sentinel(root);
    if (!existing) return std::unexpected(existing.error());
  }
  auto owned = SORVANE_TRY(check_sentinel_owner(std::move(*existing), user, device));
  return ManagedRoot{root, *canonical, std::move(owned.root_id), user, device};
}

fs::path default_screenshot_root(const fs::path& app_data, const ids::Uuid& user) {
  return app_data / "users" / user.to_string() / "screenshots";
}

Result<ManagedRoot> prepare_default_screenshot_root(const fs::path& app_data, const ids::Uuid& user,
                                                    const ids::Uuid& device, const fs::path& requested) {
  const fs::path expected = default_screenshot_root(app_data, user);
  if (!same_path(requested, expected)) {
    return std::unexpected(err("unsafe_screenshot_root", "截图目录不是 Sorvane 为当前账号派生的固定目录"));
  }
  SORVANE_TRY(require_plain_directory(app_data, "应用数据目录"));
  fs::path at = app_data;
  const std::string user_text = user.to_string();
  for (const std::string_view level : {std::string_view("users"), std::string_view(user_text),
                                       std::string_view("screenshots")}) {
    at /= level;
    SORVANE_TRY(create_level(at));
  }
  auto data = canonical_of(app_data);
  if (!data) return std::unexpected(storage_error_from_io("校验应用数据目录失败", data.error()));
  auto root = canonical_of(expected);
  if (!root) return std::unexpected(storage_error_from_io("校验截图目录失败", root.error()));
  if (!same_path(*root, default_screenshot_root(*data, user))) {
    return std::unexpected(err("unsafe_screenshot_root", "截图目录解析后越出了当前账号的数据边界"));
  }
  return claim_screenshot_root(expected, user, device);
}

bool is_custom_root_layout(const fs::path& path, const ids::Uuid& user) {
  const auto parts = components(path);
  return parts.size() >= 2 && parts.back() == user.to_string() && parts[parts.size() - 2] == kCustomContainer;
}

namespace {

// `inner` is `outer` or lies below it, component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const auto in = components(inner);
  const auto out = components(outer);
  return in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin());
}

fs::path parent_or_self(const fs::path& p) {
  const auto parts = components(p);
  if (parts.size() <= 1 && p.has_root_path()) return p;
  const fs::path parent = p.lexically_normal().parent_path();
  return parent.empty() ? p : parent;
}

}  // namespace

std::optional<fs::path> normalize_custom_location(const fs::path& app_data, const ids::Uuid& user,
                                                  const fs::path& picked) {
  if (lies_inside(picked, app_data)) return std::nullopt;
  auto picked_c = canonical_of(picked);
  auto data_c = canonical_of(app_data);
  if (picked_c && data_c && lies_inside(*picked_c, *data_c)) return std::nullopt;
  const auto parts = components(picked);
  const auto is = [](std::string_view a, std::string_view b) { return text::equals_ignore_ascii_case(a, b); };
  const fs::path normal = picked.lexically_normal();
  const fs::path trimmed = normal.has_filename() ? normal : normal.parent_path();
  if (parts.size() >= 2 && is(parts.back(), user.to_string()) && is(parts[parts.size() - 2], kCustomContainer)) {
    return parent_or_self(parent_or_self(trimmed));
  }
  if (!parts.empty() && is(parts.back(), kCustomContainer)) return parent_or_self(trimmed);
  return picked;
}

Result<ManagedRoot> adopt_custom_screenshot_root(const fs::path& location, const ids::Uuid& user,
                                                 const ids::Uuid& device) {
  if (!location.is_absolute()) return std::unexpected(err("unsafe_screenshot_root", "截图位置必须是本机绝对路径"));
  SORVANE_TRY(require_plain_ancestors(location, "所选截图位置层级"));
  SORVANE_TRY(require_plain_directory(location, "所选截图位置"));
  auto location_c = canonical_of(location);
  if (!location_c) return std::unexpected(storage_error_from_io("校验所选截图位置失败", location_c.error()));
  const fs::path container = location / kCustomContainer;
  SORVANE_TRY(create_level(container));
  const fs::path root = container / user.to_string();
  SORVANE_TRY(create_level(root));
  struct stat st{};
  if (::stat((root / kMarkerName).c_str(), &st) != 0) {
    // No marker: only an empty folder is taken over.
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return std::unexpected(storage_error_from_io("检查自定义截图目录失败", last_error()));
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) return std::unexpected(err("unsafe_screenshot_root", "自定义截图目录已包含非 Sorvane 文件，无法接管"));
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      return std::unexpected(err("unsafe_screenshot_root", "自定义截图目录已包含非 Sorvane 文件，无法接管"));
    }
  }
  auto root_c = canonical_of(root);
  if (!root_c) return std::unexpected(storage_error_from_io("校验自定义截图目录失败", root_c.error()));
  if (!lies_inside(*root_c, *location_c)) {
    return std::unexpected(err("unsafe_screenshot_root", "自定义截图目录解析后越出了所选位置"));
  }
  auto claimed = SORVANE_TRY(claim_screenshot_root(root, user, device));
  SORVANE_TRY(probe_writable(root));
  return claimed;
}

Result<void> probe_writable(const fs::path& folder) {
  const fs::path probe = folder / (".sorvane-write-probe-" + ids::new_uuid_v7().to_string());
  Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) return std::unexpected(storage_error_from_io("截图位置不可写", last_error()));
  constexpr std::string_view kProbe = "sorvane";
  ssize_t n = -1;
  do {
    n = ::write(fd.fd, kProbe.data(), kProbe.size());
  } while (n < 0 && errno == EINTR);
  std::error_code failure;
  if (n < 0) {
    failure = last_error();
  } else if (n != static_cast<ssize_t>(kProbe.size())) {
    failure = std::make_error_code(std::errc::io_error);
  } else if (::fsync(fd.fd) != 0) {
    failure = last_error();
  }
  if (failure) {
    const Error e = storage_error_from_io("截图位置写入校验失败", failure);
    ::close(std::exchange(fd.fd, -1));
    ::unlink(probe.c_str());
    return std::unexpected(e);
  }
  ::close(std::exchange(fd.fd, -1));
  if (::unlink(probe.c_str()) != 0) return std::unexpected(storage_error_from_io("清理截图位置校验文件失败", last_error()));
  return {};
}

Result<ManagedRoot> open_screenshot_root(const fs::path& app_data, const fs::path& root, const ids::Uuid& user,
                                         const ids::Uuid& device) {
  const bool is_default = same_path(root, default_screenshot_root(app_data, user));
  const bool is_custom = !is_default && root.is_absolute() && is_custom_root_layout(root, user);
  if (!is_default && !is_custom) {
    return std::unexpected(err("unsafe_screenshot_root", "截图目录不符合 Sorvane 托管目录结构"));
  }
  if (is_custom) SORVANE_TRY(require_plain_ancestors(root, "截图目录层级"));
  SORVANE_TRY(require_plain_directory(root, "截图目录"));
  auto sentinel = SORVANE_TRY(read_root_sentinel(root));
  sentinel = SORVANE_TRY(check_sentinel_owner(std::move(sentinel), user, device));
  auto canonical = canonical_of(root);
  if (!canonical) return std::unexpected(storage_error_from_io("校验截图目录失败", canonical.error()));
  ManagedRoot opened{root, *canonical, std::move(sentinel.root_id), user, device};
  SORVANE_TRY(reverify_screenshot_root(opened));
  return opened;
}

Result<void> reverify_screenshot_root(const ManagedRoot& root) {
  SORVANE_TRY(require_plain_directory(root.path, "截图目录"));
  auto canonical = canonical_of(root.path);
  if (!canonical) return std::unexpected(storage_error_from_io("重新校验截图目录失败", canonical.error()));
  if (!same_path(*canonical, root.canonical_path)) {
    return std::unexpected(err("screenshot_root_changed", "截图目录在操作期间发生了替换，已停止操作"));
  }
  auto s = SORVANE_TRY(read_root_sentinel(root.path));
  if (s.version != 1 || s.user_id != root.user_id || s.device_id != root.device_id || s.root_id != root.root_id) {
    return std::unexpected(err("screenshot_root_changed", "截图目录所有权标记不匹配，已停止操作"));
  }
  return {};
}

bool is_date_folder_name(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  auto number = [&](std::size_t at, std::size_t len, int& out) {
    for (std::size_t i = at; i < at + len; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return std::from_chars(name.data() + at, name.data() + at + len, out).ec == std::errc{};
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return false;
  return std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                     std::chrono::day(static_cast<unsigned>(d)))
      .ok();
}

Result<void> check_date_directory(const ManagedRoot& root, std::string_view name) {
  if (!is_date_folder_name(name)) return std::unexpected(err("unsafe_screenshot_entry", "截图日期目录名称不合法，已停止操作"));
  const fs::path folder = root.path / name;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected(storage_error_from_io("清理前复核截图日期目录失败", last_error()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(err("unsafe_screenshot_entry", "截图日期目录被替换为链接或非常规目录，已停止操作"));
  }
  auto canonical = canonical_of(folder);
  if (!canonical) return std::unexpected(storage_error_from_io("解析截图日期目录失败", canonical.error()));
  if (!same_path(*canonical, root.canonical_path / name)) {
    return std::unexpected(err("unsafe_screenshot_entry", "截图日期目录解析后越出截图根，已停止操作"));
  }
  return {};
}

std::optional<std::pair<std::uint64_t, ScreenshotFileKind>> parse_screenshot_file_name(std::string_view name) {
  constexpr std::string_view kThumb = ".thumb.jpg";
  constexpr std::string_view kImage = ".jpg";
  std::string_view digits;
  ScreenshotFileKind kind{};
  if (name.size() >= kThumb.size() && name.ends_with(kThumb)) {
    digits = name.substr(0, name.size() - kThumb.size());
    kind = ScreenshotFileKind::thumbnail;
  } else if (name.ends_with(kImage)) {
    digits = name.substr(0, name.size() - kImage.size());
    kind = ScreenshotFileKind::image;
  } else {
    return std::nullopt;
  }
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{value, kind};
}

namespace {

// The names of a folder; none when it cannot be read in full.
std::optional<std::vector<std::string>> names_in(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    out.push_back(it->path().filename().string());
  }
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

bool root_has_screenshots(const ManagedRoot& root) {
  if (!reverify_screenshot_root(root)) return true;
  auto top = names_in(root.path);
  if (!top) return true;
  for (const std::string& folder : *top) {
    if (!is_date_folder_name(folder)) continue;
    struct stat st{};
    if (::lstat((root.path / folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto inside = names_in(root.path / folder);
    if (!inside) return true;
    for (const std::string& name : *inside) {
      struct stat fst{};
      if (::lstat((root.path / folder / name).c_str(), &fst) != 0 || S_ISDIR(fst.st_mode) || S_ISLNK(fst.st_mode)) {
        continue;
      }
      if (parse_screenshot_file_name(name)) return true;
    }
  }
  return false;
}

Result<bool> retire_custom_root(const ManagedRoot& root) {
  if (!is_custom_root_layout(root.path, root.user_id)) return false;
  SORVANE_TRY(reverify_screenshot_root(root));
  auto names = names_in(root.path);
  if (!names) return std::unexpected(storage_error("读取截图目录失败", "unreadable"));
  for (const std::string& n : *names) {
    if (n != kMarkerName) return false;
  }
  if (::unlink((root.path / kMarkerName).c_str()) != 0) {
    return std::unexpected(storage_error_from_io("移除截图目录标记失败", last_error()));
  }
  if (::rmdir(root.path.c_str()) != 0) return std::unexpected(storage_error_from_io("移除空截图目录失败", last_error()));
  ::rmdir(root.path.parent_path().c_str());  // the container goes only when empty
  return true;
}

}  // namespace sorvane::tracking
