#pragma once
// The token source's error. The texts are what the pages and logs show.

#include <cstdint>
#include <string>
#include <utility>

namespace sorvane::token {

struct TokenError {
  // In this order.
  enum class Kind : std::uint8_t { NoSession, LoggedOut, Transport, Lifecycle, SessionChanged };

  Kind kind = Kind::NoSession;
  // The text of Transport and Lifecycle; empty for the others.
  std::string detail;

  static TokenError no_session() { return {Kind::NoSession, {}}; }
  static TokenError logged_out() { return {Kind::LoggedOut, {}}; }
  static TokenError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  static TokenError lifecycle(std::string text) { return {Kind::Lifecycle, std::move(text)}; }
  static TokenError session_changed() { return {Kind::SessionChanged, {}}; }

  std::string display() const {
    switch (kind) {
      case Kind::NoSession:
        return "未登录";
      case Kind::LoggedOut:
        return "已被登出（replay 或 refresh 失效）";
      case Kind::Transport:
        return "传输：" + detail;
      case Kind::Lifecycle:
        return "认证生命周期：" + detail;
      case Kind::SessionChanged:
        return "认证 session 已在并发操作中切换";
    }
    return {};
  }

  bool operator==(const TokenError&) const = default;
};

}  // namespace sorvane::token
