#include "kernel/result/try.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <expected>
#include <memory>
#include <string>

namespace {

using Text = std::expected<std::unique_ptr<std::string>, std::string>;

Text make(bool ok) {
  if (!ok) return std::unexpected(std::string("refused"));
  return std::make_unique<std::string>("made");
}
std::expected<void, std::string> check(bool ok) {
  if (!ok) return std::unexpected(std::string("checked"));
  return {};
}

// The value is moved out (a move-only one too); a void result is a statement.
std::expected<std::size_t, std::string> length(bool make_ok, bool check_ok) {
  std::unique_ptr<std::string> text = SORVANE_TRY(make(make_ok));
  SORVANE_TRY(check(check_ok));
  return text->size();
}

boost::asio::awaitable<Text> made_later(bool ok) { co_return make(ok); }

boost::asio::awaitable<std::expected<std::size_t, std::string>> length_later(bool make_ok, bool check_ok) {
  std::unique_ptr<std::string> text = SORVANE_CO_TRY(co_await made_later(make_ok));
  SORVANE_CO_TRY(check(check_ok));
  co_return text->size();
}

TEST(Try, PassesValuesOnAndReturnsTheFirstError) {
  struct Case {
    bool make_ok, check_ok;
    std::expected<std::size_t, std::string> want;
  };
  const Case cases[] = {
      {true, true, 4u},
      {false, true, std::unexpected(std::string("refused"))},
      {true, false, std::unexpected(std::string("checked"))},
      {false, false, std::unexpected(std::string("refused"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(length(c.make_ok, c.check_ok), c.want);
    boost::asio::io_context io;
    std::expected<std::size_t, std::string> got;
    boost::asio::co_spawn(io, length_later(c.make_ok, c.check_ok),
                          [&](std::exception_ptr, std::expected<std::size_t, std::string> r) { got = std::move(r); });
    io.run();
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
