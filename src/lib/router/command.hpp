#pragma once
// Binding a command body to its row of the command table.
//
// A feature declares each command once, with its parameters in declaration
// order, and adds the binding to the command set during setup:
//
//   boost::asio::awaitable<std::expected<TimerConfig, cmd_ctx::CmdError>>
//   toolbox_config_get(std::shared_ptr<ToolboxStateSlot> slot, std::string expected_user_id);
//
//   void bind_toolbox_commands(router::CommandSet& set) {
//     set.add(router::task<"toolbox_config_get">(&toolbox_config_get,
//                                                  router::state<ToolboxStateSlot>("slot"),
//                                                  router::arg<std::string>("expectedUserId")));
//   }
//
// Parameters, taken in the order given; the first that cannot be taken ends
// the call with its error text as a JSON string and the body never runs:
//   router::app()              the application handle (platform::Shell&); never fails
//   router::window()           the calling window's label (std::string); fails when
//                              the invoking page is not a window's page
//   router::state<T>("key")    the registered process state of type T
//                              (std::shared_ptr<T>); the key only names it in the error
//   router::arg<T>("key")      the JSON argument under the key, read by T's JSON form;
//                              arg<std::optional<T>> makes it optional (absent or null: none)
//
// A task body returns boost::asio::awaitable<X>, an in-place body (router::
// in_place<"name">) returns X directly, where X is one of:
//   std::expected<R, E>   R is written as compact JSON (void: null); E is the
//                         failure value: cmd_ctx::CmdError, cmd_ctx::CodeMessageError,
//                         any type with to_value(const E&) found by ADL
//                         (returning json::Value, or std::expected<json::Value,
//                         std::string> when it can fail), a json::Value, or a
//                         std::string sent as a JSON string
//   R                     a body that cannot fail
// R is written through write_reply(std::string&, const R&) ->
// std::expected<void, std::string> when such a function is found by ADL (a
// failure answers "JSON error: " and the reason), else through R's JSON form.
//
// The name is checked against the command table at compile time, and so is
// whether the row runs as a task or in place.

#include "kernel/json/args.hpp"
#include "kernel/json/value.hpp"
#include "lib/router/command_table.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace sorvane::router {

// One call as a command's wrapper sees it: the invocation without its reply
// channel.
struct Request {
  platform::Shell* shell = nullptr;
  std::string command;
  std::string window;
  json::Value args;            // the argument object
  bool bytes_payload = false;  // the page sent raw bytes instead of an argument object

  // What the JSON arguments are read from; nullptr for a raw byte payload.
  const json::Value* arg_object() const { return bytes_payload ? nullptr : &args; }
};

// A reply that is already JSON text.
struct RawJson {
  std::string text;
};
std::expected<void, std::string> write_reply(std::string& out, const RawJson& reply);

// Error texts of the wrappers that are not argument-reader texts.
std::string state_missing_text(std::string_view command, std::string_view key);
std::string not_a_window_text(std::string_view command);

platform::Answer success_answer_text(std::string json_text);
platform::Answer failure_answer(json::Value error);
platform::Answer json_error_answer(std::string_view reason);

// ---- Parameters ------------------------------------------------------------

namespace param {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct App {
  using value_type = std::reference_wrapper<platform::Shell>;
  std::optional<value_type> take(const Request& request, std::string&) const { return std::ref(*request.shell); }
};

struct Window {
  using value_type = std::string;
  std::optional<value_type> take(const Request& request, std::string& error) const;
};

template <class T>
struct State {
  std::string_view key;
  using value_type = std::shared_ptr<T>;
  std::optional<value_type> take(const Request& request, std::string& error) const {
    std::shared_ptr<T> state = request.shell->states().template try_get<T>();
    if (!state) {
      error = state_missing_text(request.command, key);
      return std::nullopt;
    }
    return state;
  }
};

template <class T>
struct Json {
  std::string_view key;
  using value_type = T;
  std::optional<value_type> take(const Request& request, std::string& error) const {
    if constexpr (IsOptional<T>::value) {
      auto value = json::read_optional_arg<typename T::value_type>(request.arg_object(), request.command, key);
      if (!value) {
        error = std::move(value.error().message);
        return std::nullopt;
      }
      return std::optional<T>(std::move(*value));
    } else {
      auto value = json::read_arg<T>(request.arg_object(), request.command, key);
      if (!value) {
        error = std::move(value.error().message);
        return std::nullopt;
      }
      return std::optional<T>(std::move(*value));
    }
  }
};

}  // namespace param

constexpr param::App app() { return {}; }
constexpr param::Window window() { return {}; }
template <class T>
constexpr param::State<T> state(std::string_view key) {
  return {key};
}
template <class T>
constexpr param::Json<T> arg(std::string_view key) {
  return {key};
}

// ---- Bindings --------------------------------------------------------------

template <std::size_t N>
struct CommandName {
  char text[N]{};
  consteval CommandName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

using TaskRunner = std::function<boost::asio::awaitable<platform::Answer>(const Request&)>;
using InPlaceRunner = std::function<platform::Answer(const Request&)>;

// A body bound to one row of the command table.
struct Binding {
  std::size_t row = kNoCommand;
  TaskRunner task;         // rows that run as tasks
  InPlaceRunner in_place;  // rows answered in place
};

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class R, class E>
struct IsExpected<std::expected<R, E>> : std::true_type {};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {};

template <class... P, std::size_t... I>
std::optional<std::tuple<typename P::value_type...>> take_all([[maybe_unused]] const std::tuple<P...>& params,
                                                              [[maybe_unused]] const Request& request,
                                                              [[maybe_unused]] std::string& error,
                                                              std::index_sequence<I...>) {
  [[maybe_unused]] std::tuple<std::optional<typename P::value_type>...> taken;
  // && stops at the first parameter that cannot be taken; later ones are
  // not looked at.
  const bool complete = ((std::get<I>(taken) = std::get<I>(params).take(request, error)).has_value() && ...);
  if (!complete) return std::nullopt;
  return std::tuple<typename P::value_type...>(std::move(*std::get<I>(taken))...);
}

template <class R>
platform::Answer success_answer(const R& result) {
  std::string out;
  out.reserve(128);
  if constexpr (requires {
                  { write_reply(out, result) } -> std::same_as<std::expected<void, std::string>>;
                }) {
    auto written = write_reply(out, result);
    if (!written) return json_error_answer(written.error());
  } else {
    json::encode(out, result);
  }
  return success_answer_text(std::move(out));
}

template <class E>
json::Value error_value(E&& error) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::same_as<D, std::string>) {
    return json::Value(std::forward<E>(error));
  } else if constexpr (std::same_as<D, json::Value>) {
    return std::forward<E>(error);
  } else {
    auto value = to_value(error);
    if constexpr (IsExpected<decltype(value)>::value) {
      if (!value) return json::Value(std::move(value.error()));
      return std::move(*value);
    } else {
      return value;
    }
  }
}

template <class Out>
platform::Answer answer_of(Out&& out) {
  using D = std::remove_cvref_t<Out>;
  if constexpr (IsExpected<D>::value) {
    if (!out) return failure_answer(error_value(std::move(out.error())));
    if constexpr (std::is_void_v<typename D::value_type>) {
      return success_answer_text("null");
    } else {
      return success_answer(*out);
    }
  } else {
    return success_answer(out);
  }
}

template <class Body, class... P>
boost::asio::awaitable<platform::Answer> run_task(Body body, std::tuple<P...> params, const Request& request) {
  std::string error;
  auto taken = take_all(params, request, error, std::index_sequence_for<P...>{});
  if (!taken) co_return failure_answer(json::Value(std::move(error)));
  using Out = typename std::invoke_result_t<Body&, typename P::value_type...>::value_type;
  if constexpr (std::is_void_v<Out>) {
    co_await std::apply(body, std::move(*taken));
    co_return success_answer_text("null");
  } else {
    Out out = co_await std::apply(body, std::move(*taken));
    co_return answer_of(std::move(out));
  }
}

template <class Body, class... P>
platform::Answer run_in_place(const Body& body, const std::tuple<P...>& params, const Request& request) {
  std::string error;
  auto taken = take_all(params, request, error, std::index_sequence_for<P...>{});
  if (!taken) return failure_answer(json::Value(std::move(error)));
  using Out = std::invoke_result_t<const Body&, typename P::value_type...>;
  if constexpr (std::is_void_v<Out>) {
    std::apply(body, std::move(*taken));
    return success_answer_text("null");
  } else {
    return answer_of(std::apply(body, std::move(*taken)));
  }
}

}  // namespace detail

// A command that runs as a task on the shared runtime.
template <CommandName Name, class Body, class... P>
Binding task(Body body, P... params) {
  constexpr std::size_t row = command_index(Name.view());
  static_assert(row != kNoCommand, "no command of this name in the command table");
  static_assert(kCommands[row].start == Start::task, "this command is answered in place: use router::in_place");
  static_assert(std::is_invocable_v<Body&, typename P::value_type...>,
                "the body does not take these parameters in this order");
  static_assert(detail::IsAwaitable<std::invoke_result_t<Body&, typename P::value_type...>>::value,
                "a task body returns boost::asio::awaitable<...>");
  return Binding{row,
                 [body = std::move(body), params = std::tuple<P...>(std::move(params)...)](const Request& request) {
                   return detail::run_task(body, params, request);
                 },
                 {}};
}

// A command answered inside the router's call.
template <CommandName Name, class Body, class... P>
Binding in_place(Body body, P... params) {
  constexpr std::size_t row = command_index(Name.view());
  static_assert(row != kNoCommand, "no command of this name in the command table");
  static_assert(kCommands[row].start == Start::in_place, "this command runs as a task: use router::task");
  static_assert(std::is_invocable_v<const Body&, typename P::value_type...>,
                "the body does not take these parameters in this order");
  return Binding{row,
                 {},
                 [body = std::move(body), params = std::tuple<P...>(std::move(params)...)](const Request& request) {
                   return detail::run_in_place(body, params, request);
                 }};
}

// The bodies bound to the table's rows. Filled during setup, read-only once
// the router is installed.
class CommandSet {
 public:
  CommandSet();

  // False (and nothing changes) when the row already has a body.
  bool add(Binding binding);

  // The binding of a row, or nullptr while the row has no body.
  const Binding* bound(std::size_t row) const;
  const Binding* bound(std::string_view name) const;

 private:
  std::array<Binding, kCommandCount> rows_;
};

}  // namespace sorvane::router
