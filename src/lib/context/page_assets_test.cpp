#include "lib/context/context.hpp"
#include "lib/context/page_assets.hpp"
#include "lib/context/page_server.hpp"

#include "kernel/text/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

namespace sorvane::context {
namespace {

std::string sha256_source(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string source = "'sha256-";
  text::append_base64(source, digest);
  return source + "'";
}

const PageAssetProvider& embedded() {
  static const PageAssetProvider provider(embedded_page_assets());
  return provider;
}

TEST(PageAssetsTest, EveryFileDecodesFromItsOwnStream) {
  const auto files = embedded().list_assets();
  ASSERT_FALSE(files.empty());
  std::size_t scripts = 0;
  for (const auto& entry : files) {
    auto bytes = embedded().get_asset(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_EQ(decode_brotli(entry.value.stream, entry.value.size), bytes);
    // Every stream declares a 22-bit window.
    ASSERT_FALSE(entry.value.stream.empty());
    EXPECT_EQ(entry.value.stream[0] & 0x0F, 0x0B) << entry.key;
    if (entry.key.ends_with(".js")) {
      ++scripts;
      const auto& shared = embedded().table().shared_hashes;
      EXPECT_NE(std::ranges::find(shared, sha256_source(*bytes), &CspSourceHash::source), shared.end()) << entry.key;
    }
  }
  EXPECT_EQ(embedded().table().shared_hashes.size(), scripts);
  for (const CspSourceHash& h : embedded().table().shared_hashes) {
    EXPECT_EQ(h.kind, CspHashKind::script);
    EXPECT_EQ(h.source.size(), 53u);
  }
}

TEST(PageAssetsTest, LookupsAreExact) {
  EXPECT_TRUE(embedded().get_asset("/index.html"));
  for (const char* miss : {"index.html", "/INDEX.HTML", "/index.html/", "/index.htmx", "/", "", "/nothing.js"}) {
    EXPECT_FALSE(embedded().get_asset(miss)) << miss;
  }
  EXPECT_FALSE(PageAssetProvider(PageAssetTable{}).get_asset("/index.html"));
}

TEST(PageAssetsTest, PagesAdmitTheSharedHashesOnly) {
  for (const char* path : {"/index.html", "/tray.html", "/scripts/shared.js", "/nothing"}) {
    CspHashes hashes = embedded().csp_hashes_for(path);
    EXPECT_EQ(hashes.shared.data(), embedded().table().shared_hashes.data()) << path;
    EXPECT_TRUE(hashes.own.empty()) << path;
  }
  for (std::string_view label : kWindowLabels) EXPECT_TRUE(embedded().table().page_hashes.find(page_of_window(label)));
}

// A table over files made here, so that a stream can be damaged. Each file
// borrows the stream of an embedded one.
struct TestFile {
  std::string key;
  std::vector<std::uint8_t> stream;
  std::uint32_t size = 0;
};

TestFile borrow(std::string key, std::string_view embedded_key) {
  const StoredAsset* asset = embedded().table().files.find(embedded_key);
  if (asset == nullptr) std::abort();
  return {std::move(key), {asset->stream.begin(), asset->stream.end()}, asset->size};
}

class TestTable {
 public:
  explicit TestTable(std::vector<TestFile> files) : files_(std::move(files)), entries_(files_.size()) {
    std::vector<std::string_view> keys;
    for (const TestFile& f : files_) keys.push_back(f.key);
    layout_ = *build_perfect_hash(keys);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_[layout_.slot_of_key[i]] = {files_[i].key, StoredAsset{files_[i].stream, files_[i].size}};
    }
  }
  TestTable(const TestTable&) = delete;
  PageAssetProvider provider() const {
    return PageAssetProvider(PageAssetTable{{layout_.seed, layout_.displacements, entries_}, {}, {}});
  }

 private:
  std::vector<TestFile> files_;
  std::vector<PerfectHashEntry<StoredAsset>> entries_;
  PerfectHashLayout layout_;
};

TEST(PageAssetsTest, ADamagedStreamYieldsNothing) {
  struct Damage {
    const char* what;
    void (*apply)(TestFile&);
  };
  const Damage damages[] = {
      {"cut in half", [](TestFile& f) { f.stream.resize(f.stream.size() / 2); }},
      {"last byte gone", [](TestFile& f) { f.stream.pop_back(); }},
      {"garbage after the end", [](TestFile& f) { f.stream.push_back(0); }},
      {"header flipped", [](TestFile& f) { f.stream[0] ^= 0xFF; }},
      {"longer than its size", [](TestFile& f) { f.size -= 1; }},
      {"shorter than its size", [](TestFile& f) { f.size += 1; }},
      {"empty", [](TestFile& f) { f.stream.clear(); }},
  };
  for (const Damage& d : damages) {
    TestFile damaged = borrow("/app.js", "/scripts/shared.js");
    d.apply(damaged);
    std::vector<TestFile> files;
    files.push_back(borrow("/index.html", "/index.html"));
    files.push_back(std::move(damaged));
    TestTable table(std::move(files));
    PageAssetProvider provider = table.provider();
    EXPECT_FALSE(provider.get_asset("/app.js")) << d.what;
    // The page server then answers with the main page, as for any unknown path.
    auto served = serve_page(provider, SecuritySettings{}, "/app.js");
    ASSERT_TRUE(served) << d.what;
    EXPECT_EQ(served->path, "/index.html") << d.what;
  }
}

TEST(PageServerTest, FallsBackToPagesAndTheMainPage) {
  std::vector<TestFile> files;
  files.push_back(borrow("/index.html", "/index.html"));
  files.push_back(borrow("/toolbox.html", "/toolbox.html"));
  files.push_back(borrow("/help/index.html", "/tray.html"));
  files.push_back(borrow("/app.js", "/scripts/shared.js"));
  TestTable table(std::move(files));
  PageAssetProvider provider = table.provider();
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"", "/index.html"},           {"/", "/index.html"},
      {"/app.js", "/app.js"},        {"app.js", "/app.js"},
      {"/toolbox", "/toolbox.html"}, {"/toolbox.html", "/toolbox.html"},
      {"/help", "/help/index.html"}, {"/missing/route", "/index.html"},
      {"/APP.JS", "/index.html"},
  };
  for (const Case& c : cases) {
    auto page = serve_page(provider, SecuritySettings{}, c.request);
    ASSERT_TRUE(page) << c.request;
    EXPECT_EQ(page->path, c.served) << c.request;
    EXPECT_EQ(page->body, *provider.get_asset(c.served)) << c.request;
  }
  std::vector<TestFile> only_script;
  only_script.push_back(borrow("/app.js", "/scripts/shared.js"));
  TestTable no_main(std::move(only_script));
  EXPECT_FALSE(serve_page(no_main.provider(), SecuritySettings{}, "/index.html"));
  EXPECT_TRUE(serve_page(no_main.provider(), SecuritySettings{}, "/app.js"));
}

TEST(PageServerTest, HtmlPagesCarryThePolicyWithTheScriptHashes) {
  auto context = build_application_context(embedded_page_assets());
  ASSERT_TRUE(context);
  const SecuritySettings& security = context->config.app.security;
  std::string script_src = "script-src 'self'";
  for (const CspSourceHash& h : context->assets->table().shared_hashes) script_src += " " + std::string(h.source);
  const std::string expected = std::get<std::string>(*security.content_security_policy) + "; " + script_src;

  for (const char* path : {"/index.html", "/tray.html", "/no/such/page"}) {
    auto page = serve_page(*context->assets, security, path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->content_security_policy, expected) << path;
  }
  for (const char* path : {"/scripts/shared.js", "/styles/base.css", "/images/mark.svg"}) {
    auto page = serve_page(*context->assets, security, path);
    ASSERT_TRUE(page) << path;
    EXPECT_FALSE(page->content_security_policy) << path;
  }
  EXPECT_EQ(serve_page(*context->assets, security, "/scripts/shared.js")->content_type, "text/javascript");
}

TEST(PageServerTest, ComposesDirectives) {
  const CspSourceHash shared[] = {{CspHashKind::script, "'sha256-A'"}, {CspHashKind::style, "'sha256-B'"}};
  const CspSourceHash own[] = {{CspHashKind::script, "'sha256-C'"}};
  struct Case {
    const char* policy;
    std::variant<bool, std::vector<std::string>> fixed;
    const char* expected;
  };
  const Case cases[] = {
      {"default-src 'self'", false, "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-C'; style-src 'self' 'sha256-B'"},
      {"script-src https://cdn.example; style-src 'self' 'unsafe-inline'", false,
       "script-src 'self' https://cdn.example 'sha256-A' 'sha256-C'; style-src 'self' 'unsafe-inline' 'sha256-B'"},
      {"script-src 'none'", true, "script-src 'none'"},
      {"default-src 'self';  ;style-src x", std::vector<std::string>{"style-src"},
       "default-src 'self'; style-src x; script-src 'self' 'sha256-A' 'sha256-C'"},
  };
  for (const Case& c : cases) {
    SecuritySettings s;
    s.content_security_policy = CspPolicy(std::string(c.policy));
    s.fixed_policy_directives = c.fixed;
    EXPECT_EQ(compose_page_policy(s, CspHashes{shared, own}), std::optional<std::string>(c.expected)) << c.policy;
  }
  EXPECT_FALSE(compose_page_policy(SecuritySettings{}, CspHashes{shared, own}));
}

}  // namespace
}  // namespace sorvane::context
