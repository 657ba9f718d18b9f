// Sealing one 1 KiB field through the account's adapter (active key from
// the key manager, a nonce from the operating system, the associated data,
// ChaCha20-Poly1305, the payload) against the bare EVP calls that seal the
// same bytes, in the same task, in alternating blocks so both sides meet the
// same machine. Each line prints our time over the reference's (the median
// of the per-block ratios). Two references:
// - "EVP + OS nonce": the same cipher calls and a nonce from the same
//   generator, the least a seal with a fresh nonce costs;
// - "EVP alone": a fixed nonce, the cipher calls only.
// Target: the adapter at 0.8 times the first reference's speed or better,
// i.e. a time ratio of at most 1.25.
//
// Then memory hits of dek_for_version: the allocations they make, counted
// by replacing the global allocation functions (target: none).

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/credentials/credential_store.hpp"
#include "../support/stats.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 500;   // seals per timed block
constexpr int kRounds = 41;   // timed blocks per side
constexpr int kHits = 10000;  // memory hits counted

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_encryption cannot run: %s\n", what.c_str());
  std::exit(1);
}

using ::sorvane::bench::median;

struct Paired {
  std::vector<double> ours;
  std::vector<double> reference;

  double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / reference[i]);
    return median(r);
  }
};

const vault::KeyBytes& bench_key() {
  static const vault::KeyBytes key = [] {
    std::array<std::uint8_t, 32> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return vault::KeyBytes(bytes);
  }();
  return key;
}

const ids::Uuid kUser = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b").value();

// The reference: the EVP calls of one seal, nothing else.
std::size_t evp_seal(const std::string& plaintext, const std::uint8_t* nonce, std::vector<std::uint8_t>& aad,
                     std::vector<std::uint8_t>& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  out.resize(plaintext.size() + 16);
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, bench_key().data(), nonce) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                    static_cast<int>(plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) fail("EVP refused to seal");
  return out.size();
}

asio::awaitable<std::array<Paired, 2>> seal_blocks(focus::EncryptionAdapter& adapter) {
  const std::string plaintext(1024, 'x');
  std::vector<std::uint8_t> aad = focus::field_aad(kUser, encryption::kNotePayloadLabel);
  std::vector<std::uint8_t> out;
  const vault::RandomSource random = vault::os_random_source();
  std::array<std::uint8_t, 12> nonce{};
  std::array<Paired, 2> result;  // with an OS nonce, alone
  std::size_t sink = 0;

  auto ours = [&]() -> asio::awaitable<double> {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      auto sealed = co_await adapter.encrypt_field(plaintext, encryption::kNotePayloadLabel);
      if (!sealed) fail("the adapter refused to seal: " + sealed.error().display());
      sink += sealed->ciphertext.size();
    }
    co_return std::chrono::duration<double>(Clock::now() - start).count() / kBlock;
  };
  auto reference = [&](bool draw) {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      if (draw && !random(nonce)) fail("no nonce");
      sink += evp_seal(plaintext, nonce.data(), aad, out);
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / kBlock;
  };

  for (int r = 0; r <= kRounds; ++r) {
    for (int which = 0; which < 2; ++which) {
      double o = 0;
      double p = 0;
      if (r % 2 == 0) {
        p = reference(which == 0);
        o = co_await ours();
      } else {
        o = co_await ours();
        p = reference(which == 0);
      }
      if (r == 0) continue;  // warm-up
      result[which].ours.push_back(o);
      result[which].reference.push_back(p);
    }
  }
  if (sink == 0) fail("nothing was sealed");
  co_return result;
}

asio::awaitable<std::uint64_t> count_hit_allocations(encryption::KeyManager& km) {
  std::uint64_t sum = 0;
  // The first call warms the coroutine frame cache of this thread.
  for (int i = 0; i < 2; ++i) {
    auto key = co_await km.dek_for_version(1, std::nullopt);
    if (!key) fail("no key in memory: " + key.error().display());
  }
  const std::uint64_t before = allocations.load();
  for (int i = 0; i < kHits; ++i) {
    auto key = co_await km.dek_for_version(1, std::nullopt);
    if (!key) fail("no key in memory: " + key.error().display());
    sum += key->bytes()[i % 32];
  }
  const std::uint64_t made = allocations.load() - before;
  if (sum == 0) fail("the key read as zeros");
  co_return made;
}

}  // namespace

int main() {
  fs::testing::TempDir dir;
  vault::CredentialKeyStore keys(std::make_shared<platform::MemoryCredentialStore>());
  auto store = vault::load_vault(dir.path() / "vault.snap", keys);
  if (!store->vault_store_dek(kUser, 1, bench_key())) fail("the vault refused the key");

  async::Runtime runtime({.workers = 1, .blocking_threads = 1});
  auto km = std::make_shared<encryption::KeyManager>(
      transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", transport::kConnectTimeout,
                                                    transport::kMainRequestTimeout),
      store, kUser, runtime.blocking());
  if (!async::run_test(runtime, [&] { return km->on_login_offline(); })) fail("no active key");
  focus::EncryptionAdapter adapter(km, kUser);

  auto sealing = async::run_test(runtime, [&] { return seal_blocks(adapter); });
  std::printf("seal 1 KiB   ours/EVP + OS nonce = %.2f  (target <= 1.25; ours %.2f us, EVP + nonce %.2f us)\n",
              sealing[0].ratio(), median(sealing[0].ours) * 1e6, median(sealing[0].reference) * 1e6);
  std::printf("seal 1 KiB   ours/EVP alone      = %.2f  (ours %.2f us, EVP %.2f us, medians of %zu blocks)\n",
              sealing[1].ratio(), median(sealing[1].ours) * 1e6, median(sealing[1].reference) * 1e6,
              sealing[1].ours.size());

  const std::uint64_t made = async::run_test(runtime, [&] { return count_hit_allocations(*km); });
  std::printf("dek_for_version memory hits: %llu allocations in %d hits (target 0)\n",
              static_cast<unsigned long long>(made), kHits);
  return 0;
}
