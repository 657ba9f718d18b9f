// The floor the start-up is measured against, doing the least the binary
// does in each case:
//   startup_floor                 answers one JSON line on standard input
//                                 with {"id":1,"ok":null}, then waits for
//                                 the end of its input;
//   startup_floor <socket> <line> connects, sends the line, waits for "ok"
//                                 and exits 0, as a later start does.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  char buffer[4096];
  if (argc == 3) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    write_all(fd, std::string(argv[2]) + "\n");
    std::string got;
    while (got.find('\n') == std::string::npos) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got == "ok\n" ? 0 : 1;
  }
  std::string got;
  bool answered = false;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got.append(buffer, static_cast<std::size_t>(n));
    if (!answered && got.find('\n') != std::string::npos) {
      write_all(STDOUT_FILENO, "{\"id\":1,\"ok\":null}\n");
      answered = true;
    }
  }
}
