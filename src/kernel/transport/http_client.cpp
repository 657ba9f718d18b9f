#include "kernel/transport/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "kernel/async/notify.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::transport {

namespace asio = boost::asio;

namespace {

// A reader that falls this far behind pauses the transfer until it catches up.
constexpr std::size_t kReadWindow = 256 * 1024;

// Easy handles kept for reuse once their transfers ended.
constexpr std::size_t kSpareHandles = 8;

// The longest the client thread sleeps without a reason; curl's timer
// shortens it, and a wake-up ends it at once.
constexpr std::int64_t kIdlePollMs = 1000;

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Optional white space before a header value, and after it the line's end too.
std::string_view trim_ows(std::string_view s) { return text::trim_end(text::trim_start(s, " \t"), " \t\r\n"); }

HttpError make_error(CURLcode rc, const char* detail_buffer, long os_errno, bool connected) {
  HttpError::Kind kind = HttpError::Kind::transfer;
  const char* summary = "request failed";
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = HttpError::Kind::timeout;
      summary = "operation timed out";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      kind = HttpError::Kind::connect;
      summary = "dns error";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = HttpError::Kind::connect;
      summary = "proxy name could not be resolved";
      break;
    case CURLE_COULDNT_CONNECT:
      kind = HttpError::Kind::connect;
      summary = "error connecting to the server";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
      kind = HttpError::Kind::connect;
      summary = "tls handshake failed";
      break;
    case CURLE_SEND_ERROR:
      summary = "error sending the request";
      break;
    case CURLE_RECV_ERROR:
      summary = "error reading the reply";
      break;
    case CURLE_GOT_NOTHING:
      summary = "connection closed before a reply";
      break;
    case CURLE_PARTIAL_FILE:
      summary = "connection closed before the body was complete";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      summary = "malformed reply";
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Before any connection these name a URL curl refuses; after one, a
      // reply it could not make sense of.
      if (connected) {
        summary = "malformed reply";
      } else {
        kind = HttpError::Kind::invalid_request;
        summary = "invalid request";
      }
      break;
    default:
      break;
  }
  std::vector<std::string> chain{summary};
  std::string detail = (detail_buffer && detail_buffer[0]) ? std::string(detail_buffer) : curl_easy_strerror(rc);
  chain.push_back(detail);
  if (os_errno != 0) {
    char buf[256];
    const char* os_text = strerror_r(static_cast<int>(os_errno), buf, sizeof buf);
    if (os_text && *os_text && !text::contains_ignore_ascii_case(detail, os_text)) chain.emplace_back(os_text);
  }
  return HttpError(kind, std::move(chain));
}

HttpError shutdown_error() { return HttpError(HttpError::Kind::shutdown, {"the HTTP client was shut down"}); }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

}  // namespace

std::string HttpError::text() const {
  std::string out;
  for (const std::string& part : chain_) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

std::optional<std::string> check_request_header(std::string_view name, std::string_view value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return "a header name is not a valid token";
  }
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return "the value of header `" + std::string(name) + "` holds a control character";
    }
  }
  return std::nullopt;
}

namespace detail {

class Engine;

// One request. The part above the mutex belongs to whoever holds the
// engine's lock.
struct Transfer : std::enable_shared_from_this<Transfer> {
  Transfer(HttpRequest r, const HttpClientOptions& o) : request(std::move(r)), options(o) {}

  // Under the engine's lock.
  Engine* engine = nullptr;
  bool wake_pending = false;
  HttpRequest request;
  HttpClientOptions options;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool head_done = false;
  std::vector<HttpHeader> collecting;

  // Shared with the reading task.
  std::mutex mutex;
  bool head_ready = false;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> content_length;
  std::string buffered;
  bool paused = false;
  bool finished = false;
  std::optional<HttpError> error;

  async::Notify notify;
};

// Drives one curl multi handle through its socket interface. Whoever has
// something to do takes the lock and calls curl itself: a task that sends a
// request starts it on its own thread, with no hand-off. The client thread
// only waits for the sockets and the timer and handles what they bring.
// Readers are woken after the lock is released, once per round.
class Engine {
 public:
  explicit Engine(std::string thread_name) {
    init_curl_once();
    multi_ = curl_multi_init();
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!multi_ || epoll_fd_ < 0 || wake_fd_ < 0) {
      release_resources();
      throw std::runtime_error("the HTTP client could not be set up");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    thread_ = std::thread([this, name = std::move(thread_name)] {
      pthread_setname_np(pthread_self(), name.c_str());
      run();
    });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_thread();
    thread_.join();
    // Closing the pooled connections needs no more socket news.
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    release_resources();
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the transfer on the calling thread.
  void submit(std::shared_ptr<Transfer> tp) {
    tp->engine = this;
    with_curl([&] {
      Transfer& t = *tp;
      CURL* e = make_easy(t);
      if (!e) {
        complete(t, HttpError(HttpError::Kind::transfer, {"request failed", "out of memory"}));
      } else if (stopping_) {
        release_handle(t);
        complete(t, shutdown_error());
      } else if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        release_handle(t);
        complete(t, HttpError(HttpError::Kind::transfer, {"request failed", "the transfer could not be started"}));
      } else {
        active_.emplace(e, std::move(tp));
        in_flight_.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  }

  // Stops the transfer and frees its connection; its reader is gone.
  void abort(const std::shared_ptr<Transfer>& t) {
    with_curl([&] {
      if (t->easy) drop(*t);
    });
  }

  // A reader caught up: lets the paused transfer go on, on the calling
  // thread. May hand the data curl held back to the reader at once.
  void resume(const std::shared_ptr<Transfer>& t) {
    with_curl([&] {
      if (t->easy) curl_easy_pause(t->easy, CURLPAUSE_CONT);
    });
  }

  std::size_t in_flight() const { return in_flight_.load(std::memory_order_acquire); }

 private:
  using Woken = std::vector<std::shared_ptr<Transfer>>;
  using TimePoint = std::chrono::steady_clock::time_point;

  void release_resources() noexcept {
    for (CURL* e : spare_) curl_easy_cleanup(e);
    spare_.clear();
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    wake_fd_ = epoll_fd_ = -1;
  }

  void wake_thread() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    std::array<epoll_event, 32> events;
    int timeout_ms = 0;
    for (;;) {
      const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms);
      Woken woken;
      {
        std::lock_guard lock(mutex_);
        sleeping_ = false;
        if (stopping_) break;
        for (int i = 0; i < n; ++i) {
          const epoll_event& ev = events[static_cast<std::size_t>(i)];
          if (ev.data.fd == wake_fd_) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
            continue;
          }
          int flags = 0;
          if (ev.events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) flags |= CURL_CSELECT_IN;
          if (ev.events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
          if (ev.events & EPOLLERR) flags |= CURL_CSELECT_ERR;
          int running = 0;
          curl_multi_socket_action(multi_, ev.data.fd, flags, &running);
        }
        run_due_timer();
        timeout_ms = next_sleep_ms();
        sleeping_ = true;
        wake_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        take_woken(woken);
      }
      wake_readers(woken);
    }
    // Whatever is still running ends with the client.
    Woken woken;
    {
      std::lock_guard lock(mutex_);
      while (!active_.empty()) {
        std::shared_ptr<Transfer> t = active_.begin()->second;
        drop(*t);
        complete(*t, shutdown_error());
      }
      take_woken(woken);
    }
    wake_readers(woken);
  }

  // Runs `step` under the lock, then whatever curl's timer has due, and
  // wakes the readers that brought once the lock is released.
  template <class Step>
  void with_curl(Step&& step) {
    Woken woken;
    {
      std::lock_guard lock(mutex_);
      step();
      run_due_timer();
      take_woken(woken);
    }
    wake_readers(woken);
  }

  // The longest the client thread sleeps: until curl's timer, at most the
  // idle poll.
  int next_sleep_ms() const {
    if (!deadline_) return kIdlePollMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kIdlePollMs));
  }

  // Runs curl's timer while it is due (curl may ask for another round at
  // once), then takes in what ended. Under the lock.
  void run_due_timer() {
    for (int round = 0; round < 8 && deadline_ && *deadline_ <= std::chrono::steady_clock::now(); ++round) {
      deadline_.reset();
      int running = 0;
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    // Still due after those rounds: the client thread takes it from here.
    if (deadline_ && *deadline_ <= std::chrono::steady_clock::now() && sleeping_) wake_thread();
  }

  // Called by curl, under the lock: watch a socket for what it waits for.
  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void* known) {
    auto& self = *static_cast<Engine*>(user);
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(self.epoll_fd_, EPOLL_CTL_DEL, s, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (known == nullptr) {
      if (::epoll_ctl(self.epoll_fd_, EPOLL_CTL_ADD, s, &ev) != 0 && errno == EEXIST) {
        ::epoll_ctl(self.epoll_fd_, EPOLL_CTL_MOD, s, &ev);
      }
      curl_multi_assign(self.multi_, s, &self);
    } else {
      ::epoll_ctl(self.epoll_fd_, EPOLL_CTL_MOD, s, &ev);
    }
    return 0;
  }

  // Called by curl, under the lock: when to run its timer next. A sleeping
  // client thread is woken only when that is sooner than it would wake.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<Engine*>(user);
    if (timeout_ms < 0) {
      self.deadline_.reset();
      return 0;
    }
    self.deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (self.sleeping_ && *self.deadline_ < self.wake_at_ && timeout_ms > 0) self.wake_thread();
    return 0;
  }

  // Readers are woken once per round, after everything the round brought
  // (head, body, end) is in place: one wake-up instead of three.
  static void wake(Transfer& t) {
    if (t.wake_pending) return;
    t.wake_pending = true;
    t.engine->to_wake_.push_back(t.shared_from_this());
  }

  // Under the lock: the readers to wake once it is released.
  void take_woken(Woken& out) {
    for (auto& t : to_wake_) t->wake_pending = false;
    out.swap(to_wake_);
  }

  static void wake_readers(Woken& woken) {
    for (auto& t : woken) t->notify.notify_one();
  }

  // The easy handle of a transfer: a spare one when there is one. Under the
  // lock.
  CURL* make_easy(Transfer& t) {
    CURL* e = nullptr;
    if (!spare_.empty()) {
      e = spare_.back();
      spare_.pop_back();
    } else {
      e = curl_easy_init();
    }
    if (!e) return nullptr;
    t.easy = e;
    const HttpClientOptions& o = t.options;
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    if (o.request_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.request_timeout->count()));
    // A proxy's answer to CONNECT is not the reply: keep its head away from
    // the header callback, which publishes the first final head it sees.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (o.tunnel_plain_http) curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (o.idle_timeout) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.idle_timeout->count()));
    }
    for (const HttpHeader& h : t.request.headers) {
      std::string line = h.name;
      // "Name;" is how curl sends a header with an empty value.
      if (h.value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += h.value;
      }
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // Waiting for "100 Continue" would only delay the body.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    if (t.request.method == HttpMethod::post) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    return e;
  }

  // Takes the transfer off the multi handle; the connection goes back to the
  // pool, or is closed when the transfer was cut short.
  void drop(Transfer& t) {
    auto it = active_.find(t.easy);
    std::shared_ptr<Transfer> keep;
    if (it != active_.end()) {
      keep = std::move(it->second);
      active_.erase(it);
      in_flight_.fetch_sub(1, std::memory_order_acq_rel);
    }
    curl_multi_remove_handle(multi_, t.easy);
    release_handle(t);
  }

  // Keeps a few handles for the next transfers: setting one up again costs
  // less than making a new one.
  void release_handle(Transfer& t) {
    if (spare_.size() < kSpareHandles) {
      curl_easy_reset(t.easy);
      spare_.push_back(t.easy);
    } else {
      curl_easy_cleanup(t.easy);
    }
    t.easy = nullptr;
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
  }

  void finish(CURL* e, CURLcode rc) {
    auto it = active_.find(e);
    if (it == active_.end()) return;
    std::shared_ptr<Transfer> tp = it->second;
    Transfer& t = *tp;
    std::optional<HttpError> error;
    if (rc != CURLE_OK) {
      long os_errno = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
      char* ip = nullptr;
      curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip);
      error = make_error(rc, t.error_buffer, os_errno, ip && *ip);
    } else if (!t.head_done) {
      publish_head(t);
    }
    drop(t);
    complete(t, std::move(error));
  }

  static void complete(Transfer& t, std::optional<HttpError> error) {
    {
      std::lock_guard lock(t.mutex);
      t.finished = true;
      t.error = std::move(error);
    }
    wake(t);
  }

  static void publish_head(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.head_done = true;
    {
      std::lock_guard lock(t.mutex);
      t.head_ready = true;
      t.status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
      t.headers = std::move(t.collecting);
      if (length >= 0) t.content_length = static_cast<std::uint64_t>(length);
    }
    t.collecting.clear();
    wake(t);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t.head_done) return len;  // trailers
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      t.collecting.clear();  // a new head, e.g. after "100 Continue"
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) return len;  // an interim head; the real one follows
      publish_head(t);
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.collecting.empty()) {
      std::string& v = t.collecting.back().value;  // obsolete line folding
      v += ' ';
      v += trim_ows(line);
      return len;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t.collecting.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return len;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (!t.head_done) publish_head(t);
    {
      std::lock_guard lock(t.mutex);
      if (t.buffered.size() >= kReadWindow) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t.buffered.append(data, len);
    }
    wake(t);
    return len;
  }

  std::mutex mutex_;  // curl's lock: everything below, and every easy handle
  CURLM* multi_ = nullptr;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::optional<TimePoint> deadline_;  // when curl's timer is due
  bool sleeping_ = false;              // the client thread waits in epoll until wake_at_
  TimePoint wake_at_{};
  bool stopping_ = false;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  Woken to_wake_;
  std::vector<CURL*> spare_;
  std::atomic<std::size_t> in_flight_{0};
  std::thread thread_;
};

}  // namespace detail

namespace {

// Aborts a transfer whose waiting task was torn down before it took the reply.
struct AbortOnExit {
  std::shared_ptr<detail::Engine> engine;
  std::shared_ptr<detail::Transfer> transfer;
  ~AbortOnExit() {
    if (transfer) engine->abort(std::move(transfer));
  }
};

}  // namespace

// ---- HttpResponse ----

HttpResponse::HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer)
    : engine_(std::move(engine)), transfer_(std::move(transfer)) {}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    abandon();
    engine_ = std::move(other.engine_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { abandon(); }

void HttpResponse::abandon() noexcept {
  if (!transfer_) return;
  bool finished = false;
  {
    std::lock_guard lock(transfer_->mutex);
    finished = transfer_->finished;
  }
  if (!finished) engine_->abort(std::move(transfer_));
  transfer_.reset();
  engine_.reset();
}

std::uint16_t HttpResponse::status() const noexcept { return transfer_->status; }

std::span<const HttpHeader> HttpResponse::headers() const noexcept { return transfer_->headers; }

const std::string* HttpResponse::header(std::string_view name) const noexcept {
  for (const HttpHeader& h : transfer_->headers) {
    if (text::equals_ignore_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::uint64_t> HttpResponse::content_length() const noexcept { return transfer_->content_length; }

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::next_chunk() {
  // The head fields above are written once, before the reader sees
  // head_ready, and never again; only the body part needs the lock.
  std::shared_ptr<detail::Transfer> t = transfer_;
  std::shared_ptr<detail::Engine> engine = engine_;
  for (;;) {
    std::optional<std::string> chunk;
    bool resume = false;
    {
      std::lock_guard lock(t->mutex);
      if (!t->buffered.empty()) {
        chunk.emplace(std::move(t->buffered));
        t->buffered.clear();
        resume = std::exchange(t->paused, false);
      } else if (t->finished) {
        if (t->error) co_return std::unexpected(*t->error);
        co_return std::optional<std::string>();
      }
    }
    if (chunk) {
      if (resume) engine->resume(t);
      co_return std::move(chunk);
    }
    co_await t->notify.notified();
  }
}

// ---- HttpClient ----

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<detail::Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)) {}

HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto engine = std::make_shared<detail::Engine>("sorvane-http");
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(engine)));
}

std::size_t HttpClient::in_flight() const { return engine_->in_flight(); }

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  // The coroutine keeps its own references: it does not need the client to
  // outlive it.
  return send_on(engine_, options_, std::move(request));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send_on(std::shared_ptr<detail::Engine> engine,
                                                                            HttpClientOptions options,
                                                                            HttpRequest request) {
  for (const HttpHeader& h : request.headers) {
    if (auto why = check_request_header(h.name, h.value)) {
      co_return std::unexpected(HttpError(HttpError::Kind::invalid_request, {"invalid request", std::move(*why)}));
    }
  }
  auto transfer = std::make_shared<detail::Transfer>(std::move(request), options);
  AbortOnExit guard{engine, transfer};
  engine->submit(transfer);
  for (;;) {
    {
      std::lock_guard lock(transfer->mutex);
      if (transfer->head_ready) break;
      if (transfer->finished) {
        guard.transfer.reset();
        co_return std::unexpected(transfer->error ? *transfer->error : shutdown_error());
      }
    }
    co_await transfer->notify.notified();
  }
  guard.transfer.reset();
  co_return HttpResponse(std::move(engine), std::move(transfer));
}

}  // namespace sorvane::transport
