#include "kernel/transport/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "kernel/async/notify.hpp"

namespace sorvane::transport {

namespace asio = boost::asio;

namespace {

// A reader that falls this far behind pauses the transfer until it catches up.
constexpr std::size_t kReadWindow = 256 * 1024;

// The longest the client thread sleeps without a reason; curl shortens it
// whenever one of its own timers is due sooner, and a wake-up ends it at once.
constexpr int kIdlePollMs = 1000;

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool icontains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (iequals(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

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
    if (os_text && *os_text && !icontains(detail, os_text)) chain.emplace_back(os_text);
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

// One request: the part above the mutex belongs to the client thread alone.
struct Transfer : std::enable_shared_from_this<Transfer> {
  Transfer(HttpRequest r, const HttpClientOptions& o) : request(std::move(r)), options(o) {}

  // Client thread only.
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

class Engine {
 public:
  explicit Engine(std::string thread_name) {
    init_curl_once();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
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
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void submit(std::shared_ptr<Transfer> t) { post({Command::add, std::move(t)}); }
  void abort(std::shared_ptr<Transfer> t) { post({Command::abort, std::move(t)}); }
  void resume(std::shared_ptr<Transfer> t) { post({Command::resume, std::move(t)}); }

  std::size_t in_flight() const { return in_flight_.load(std::memory_order_acquire); }

 private:
  struct Command {
    enum Kind : std::uint8_t { add, abort, resume } kind;
    std::shared_ptr<Transfer> transfer;
  };

  void post(Command c) {
    if (c.kind == Command::add) in_flight_.fetch_add(1, std::memory_order_acq_rel);
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  void run() {
    for (;;) {
      std::vector<Command> commands;
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
        stop = stopping_;
      }
      for (Command& c : commands) handle(c, stop);
      if (stop) break;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      wake_readers();
      curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
    }
    // Whatever is still running ends with the client.
    while (!active_.empty()) {
      std::shared_ptr<Transfer> t = active_.begin()->second;
      drop(*t);
      complete(*t, shutdown_error());
    }
    wake_readers();
  }

  // Readers are woken once per round, after everything the round brought
  // (head, body, end) is in place: one wake-up instead of three.
  static void wake(Transfer& t) {
    if (t.wake_pending) return;
    t.wake_pending = true;
    t.engine->to_wake_.push_back(t.shared_from_this());
  }

  void wake_readers() {
    for (auto& t : to_wake_) {
      t->wake_pending = false;
      t->notify.notify_one();
    }
    to_wake_.clear();
  }

  void handle(Command& c, bool stopping) {
    Transfer& t = *c.transfer;
    t.engine = this;
    switch (c.kind) {
      case Command::add:
        if (stopping) {
          in_flight_.fetch_sub(1, std::memory_order_acq_rel);
          complete(t, shutdown_error());
          return;
        }
        start(std::move(c.transfer));
        return;
      case Command::abort:
        if (t.easy) drop(t);
        return;
      case Command::resume:
        // May hand the data it held back to the write callback right away.
        if (t.easy) curl_easy_pause(t.easy, CURLPAUSE_CONT);
        return;
    }
  }

  void start(std::shared_ptr<Transfer> tp) {
    Transfer& t = *tp;
    CURL* e = curl_easy_init();
    if (!e) {
      in_flight_.fetch_sub(1, std::memory_order_acq_rel);
      complete(t, HttpError(HttpError::Kind::transfer, {"request failed", "out of memory"}));
      return;
    }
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
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      release_handle(t);
      in_flight_.fetch_sub(1, std::memory_order_acq_rel);
      complete(t, HttpError(HttpError::Kind::transfer, {"request failed", "the transfer could not be started"}));
      return;
    }
    active_.emplace(e, std::move(tp));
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

  static void release_handle(Transfer& t) {
    curl_easy_cleanup(t.easy);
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

  CURLM* multi_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  std::atomic<std::size_t> in_flight_{0};
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // client thread only
  std::vector<std::shared_ptr<Transfer>> to_wake_;               // client thread only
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
    if (iequals(h.name, name)) return &h.value;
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
