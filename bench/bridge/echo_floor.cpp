// The floor the bridge is measured against: a minimal JSON-lines program
// that answers each line with the text of its "id", {"id":<id>,"ok":null},
// reading its input in chunks and writing the answers once per chunk, or,
// given `--write-each`, each answer as soon as it is made.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

void write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The id's text: from after "id": to the next comma or closing brace.
std::string_view id_of(std::string_view line) {
  std::size_t at = line.find("\"id\":");
  if (at == std::string_view::npos) return "null";
  line.remove_prefix(at + 5);
  return line.substr(0, line.find_first_of(",}"));
}

}  // namespace

int main(int argc, char** argv) {
  const bool write_each = argc > 1 && std::string_view(argv[1]) == "--write-each";
  std::string pending;
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      out += "{\"id\":";
      out += id_of(std::string_view(pending).substr(start, nl - start));
      out += ",\"ok\":null}\n";
      if (write_each) {
        write_all(out);
        out.clear();
      }
    }
    pending.erase(0, start);
    write_all(out);
    out.clear();
  }
  return 0;
}
