// Peak memory of reading hostile JSON text into a value tree, per byte of
// text. Each shape is one 32 MiB text of many small values, read in a child
// process of its own: the figure is how far the child's peak resident
// memory rose while reading, over the size of the text. Target: at most 8.
// Exits non-zero when a shape cannot be measured.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kernel/json/text.hpp"

namespace {

constexpr std::size_t kTextBytes = std::size_t{32} << 20;
constexpr double kTarget = 8.0;

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

// "[e,e,...,e]" up to the size.
std::string array_of(const std::string& element) {
  std::string out = "[";
  while (out.size() + element.size() + 2 <= kTextBytes) {
    out += element;
    out += ',';
  }
  out.back() = ']';
  return out;
}

// One object of distinct four-letter keys: {"aaaa":0,"aaab":0,...}.
std::string object_of_short_keys() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr std::size_t n = sizeof letters - 1;
  std::string out = "{";
  char key[4];
  for (std::size_t i = 0; out.size() + 10 <= kTextBytes; ++i) {
    std::size_t k = i;
    for (int d = 3; d >= 0; --d, k /= n) key[d] = letters[k % n];
    out += '"';
    out.append(key, 4);
    out += "\":0,";
  }
  out.back() = '}';
  return out;
}

// Kibibytes of a line of /proc/self/status ("VmHWM:", "VmRSS:").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

struct Figure {
  double text_mib = 0;
  double peak_mib = 0;
  double seconds = 0;
};

// In a child: builds the text, resets the peak, reads it. False when the
// shape cannot be measured.
bool measure(const Shape& shape, Figure& figure) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    Figure f;
    std::string text = shape.make();
    f.text_mib = static_cast<double>(text.size()) / (1 << 20);
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // resets the peak resident memory to what is resident now
    }
    long before = status_kib("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    auto tree = sorvane::json::parse(text);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long peak = status_kib("VmHWM:");
    if (!tree || before < 0 || peak < before) ::_exit(1);
    f.peak_mib = static_cast<double>(peak - before) / 1024;
    bool sent = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  bool got = ::read(fds[0], &figure, sizeof figure) == static_cast<ssize_t>(sizeof figure);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  const std::vector<Shape> shapes = {
      {"small numbers [0,0,...]", [] { return array_of("0"); }},
      {"empty arrays [[],[],...]", [] { return array_of("[]"); }},
      {"empty objects [{},{},...]", [] { return array_of("{}"); }},
      {"short strings [\"\",\"\",...]", [] { return array_of("\"\""); }},
      {"six-byte strings [\"abcdef\",...]", [] { return array_of("\"abcdef\""); }},
      {"short keys {\"aaaa\":0,...}", object_of_short_keys},
      {"one-key objects [{\"a\":0},...]", [] { return array_of("{\"a\":0}"); }},
      {"one-item arrays [[0],[0],...]", [] { return array_of("[0]"); }},
      {"nested one-item arrays [[[[0]]]],...", [] { return array_of("[[[[[[[[0]]]]]]]]"); }},
      {"fractions [0.5,0.5,...]", [] { return array_of("0.5"); }},
      {"wide integers [18446744073709551615,...]", [] { return array_of("18446744073709551615"); }},
  };
  std::printf("Peak memory of reading a value tree, over the text's size (target at most %.0fx)\n", kTarget);
  std::printf("%-42s %9s %9s %8s %8s\n", "shape", "text MiB", "peak MiB", "s", "ratio");
  bool all_measured = true;
  for (const Shape& shape : shapes) {
    Figure f;
    if (!measure(shape, f)) {
      std::printf("%-42s could not be measured\n", shape.name);
      all_measured = false;
      continue;
    }
    double ratio = f.peak_mib / f.text_mib;
    std::printf("%-42s %9.1f %9.1f %8.2f %7.2fx%s\n", shape.name, f.text_mib, f.peak_mib, f.seconds, ratio,
                ratio <= kTarget ? "" : "  OVER TARGET");
  }
  if (!all_measured) {
    std::fprintf(stderr, "bench_json_memory: some shapes could not be measured\n");
    return 2;
  }
  return 0;
}
