// Three comparisons, each ours over a bare reference measured in the same
// run, in alternating blocks so that load from elsewhere falls on both:
//   sign-in:   "auth_login" through the JSON-lines bridge, against one bare
//              Login call plus one vault write of the pair;
//   check:     the stored-session check with a fresh token, against one bare
//              GetMe call;
//   removal:   clearing an account folder of 10,000 files in 100 folders,
//              against std::filesystem::remove_all on an identical tree.
// Each line gives the median of the per-round ratios (lower is better).
//
// Without the service double (node and its packages) it stops with an error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "feature/auth/account_closure/remove_account_dir.hpp"
#include "feature/auth/current_user.hpp"
#include "feature/auth/service_call.hpp"
#include "feature/auth/test_support.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/auth_service.pb.hpp"
#include "sorvane/v1/user_service.pb.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "../support/stats.hpp"

namespace {

using namespace sorvane;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

const std::string kUser = "0b6bd7e0-5555-4eee-8eee-00000000000e";

using ::sorvane::bench::median;

double micros(const std::function<bool()>& block, bool& ok) {
  const auto start = Clock::now();
  ok = block() && ok;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Rounds of one block each, the order turning every round; `prepare` runs
// untimed before every block.
bool compare(const char* what, double target, int rounds, const std::function<bool()>& ours,
             const std::function<bool()>& reference, const std::function<void()>& prepare = [] {}) {
  std::vector<double> ratios, ours_us, reference_us;
  bool ok = true;
  auto timed = [&](const std::function<bool()>& block) {
    prepare();
    return micros(block, ok);
  };
  for (int round = 0; round < rounds && ok; ++round) {
    double o = 0, r = 0;
    if (round % 2 == 0) {
      o = timed(ours);
      r = timed(reference);
    } else {
      r = timed(reference);
      o = timed(ours);
    }
    ours_us.push_back(o);
    reference_us.push_back(r);
    ratios.push_back(o / r);
  }
  if (!ok) {
    std::fprintf(stderr, "bench_auth: %s failed during the rounds\n", what);
    return false;
  }
  std::printf("%s: ours %.0f us, reference %.0f us (medians of %d rounds)\n", what, median(ours_us),
              median(reference_us), rounds);
  std::printf("%s: ours / reference = %.2f (target at most %.1f)\n", what, median(ratios), target);
  return true;
}

void fill_tree(const stdfs::path& root) {
  for (int d = 0; d < 100; ++d) {
    const stdfs::path folder = root / ("f" + std::to_string(d));
    stdfs::create_directories(folder);
    for (int f = 0; f < 100; ++f) std::ofstream(folder / ("file" + std::to_string(f))) << "x";
  }
}

}  // namespace

int main() {
  auto service = test::FakeService::start();
  if (!service) {
    std::fprintf(stderr, "bench_auth: the service double did not start: %s\n", service.error().c_str());
    return EXIT_FAILURE;
  }
  ::setenv("HOSTNAME", "bench-host", 1);
  const std::string access = token::testing::jwt_at(kUser, 1'700'000'000, 1'700'003'600, "bench");
  const std::string reply = R"({"message":{"accessToken":)" + test::json_quote(access) +
                            R"(,"refreshToken":"bench-refresh","user":{"id":)" + test::json_quote(kUser) + "}}}";
  const std::string me = R"({"message":{"user":{"id":)" + test::json_quote(kUser) + "}}}";
  if (!service->script("sorvane.v1.AuthService/Login", reply) || !service->script("sorvane.v1.UserService/GetMe", me)) {
    std::fprintf(stderr, "bench_auth: scripting the double failed\n");
    return EXIT_FAILURE;
  }

  auth::testing::Machine machine;
  auth::testing::AuthProcess process(machine, service->base_url());
  // The reference's own vault, in a folder of its own beside the process's.
  auth::testing::Machine reference_machine;
  const auto reference_vault = reference_machine.open_vault();
  const auto transport = transport::new_http_auth_transport_unobserved(service->base_url(), std::chrono::seconds(5),
                                                                      std::chrono::seconds(10));
  // Short blocks, many rounds: the machine's load shifts less within one.
  constexpr int kSignIns = 4;
  constexpr int kChecks = 10;

  const bool sign_in = compare(
      "auth_login through the bridge vs a bare Login and one vault write", 1.3, 61,
      [&] {
        for (int i = 0; i < kSignIns; ++i) {
          if (!process.call("auth_login", R"({"args":{"identifier":"bench","password":"bench-pw"}})").starts_with("ok:")) {
            return false;
          }
        }
        return true;
      },
      [&] {
        return async::run_test(process.runtime(), [&]() -> boost::asio::awaitable<bool> {
          for (int i = 0; i < kSignIns; ++i) {
            v1::LoginRequest request;
            request.identifier = "bench";
            request.password = "bench-pw";
            request.device = v1::DeviceInfo{"d", "bench-host", 1};
            auto r = co_await transport::unary_call<v1::AuthService::Login>(transport, request, std::nullopt);
            if (!r) co_return false;
            auto stored = co_await async::run_blocking(process.runtime().blocking(), [&] {
              return reference_vault->vault_store_tokens({r->access_token, r->refresh_token});
            });
            if (!stored) co_return false;
          }
          co_return true;
        });
      });

  const bool check = compare(
      "stored-session check with a fresh token vs a bare GetMe", 1.1, 61,
      [&] {
        return async::run_test(process.runtime(), [&]() -> boost::asio::awaitable<bool> {
          for (int i = 0; i < kChecks; ++i) {
            if (!co_await auth::fetch_current_user(*process.auth())) co_return false;
          }
          co_return true;
        });
      },
      [&] {
        return async::run_test(process.runtime(), [&]() -> boost::asio::awaitable<bool> {
          for (int i = 0; i < kChecks; ++i) {
            auto r = co_await transport::unary_call<v1::UserService::GetMe>(transport, v1::GetMeRequest{}, access);
            if (!r) co_return false;
          }
          co_return true;
        });
      });

  // The trees are made outside the timed blocks.
  const stdfs::path ours_root = machine.users() / kUser;
  const stdfs::path reference_root = reference_machine.root / "tree";
  const bool removal = compare(
      "clearing 10,000 files in 100 folders vs std::filesystem::remove_all", 1.3, 9,
      [&] { return auth::remove_account_dir(ours_root).has_value() && !stdfs::exists(ours_root); },
      [&] {
        std::error_code ec;
        stdfs::remove_all(reference_root, ec);
        return !ec && !stdfs::exists(reference_root);
      },
      [&] {
        if (!stdfs::exists(ours_root)) fill_tree(ours_root);
        if (!stdfs::exists(reference_root)) fill_tree(reference_root);
      });
  return sign_in && check && removal ? EXIT_SUCCESS : EXIT_FAILURE;
}
