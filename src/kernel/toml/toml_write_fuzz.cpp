// Two ways in: the input as a TOML text (when toml++ reads it), and the
// input as the choices of a random document. Either way, what the writer
// makes of it must read back to the same values.

#include "kernel/toml/random_document.hpp"
#include "kernel/toml/same_values.hpp"
#include "kernel/toml/writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

namespace {

void check(const toml::table& original) {
  using namespace sorvane::toml_io;
  auto text = write(Table::from(original));
  if (!text) {
    std::fprintf(stderr, "write failed: %s\n", text.error().message.c_str());
    std::abort();
  }
  auto back = parse(*text);
  if (!back) {
    std::fprintf(stderr, "written text refused: %s\n%s\n", back.error().message.c_str(), text->c_str());
    std::abort();
  }
  if (!same_values(original, *back)) {
    std::fprintf(stderr, "values changed:\n%s\n", text->c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = sorvane::toml_io::parse(input)) check(*parsed);

  std::size_t at = 0;
  sorvane::toml_io::testing::RandomDocument doc([&]() -> unsigned { return at < size ? data[at++] : 0; });
  check(doc.table());
  return 0;
}
