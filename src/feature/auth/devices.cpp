#include "feature/auth/devices.hpp"

#include <utility>

#include "feature/auth/service_call.hpp"
#include "feature/auth/views.hpp"

namespace sorvane::auth {
namespace {

// The bearer token, the one call, its failure converted.
template <class M>
boost::asio::awaitable<std::expected<typename M::Response, AuthCmdError>> signed_in_call(
    const AuthState& auth, const typename M::Request& request) {
  auto token = co_await access_token(auth);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<M>(auth, request, *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return std::move(*reply);
}

}  // namespace

AuthDeviceDto account_device_to_dto(const v1::AccountDevice& d) {
  return AuthDeviceDto{d.device_id,
                       d.device_name,
                       d.reported_name,
                       std::string(platform_name(d.platform)),
                       timestamp_text(d.first_seen_at),
                       timestamp_text(d.last_seen_at),
                       d.is_current,
                       d.alias,
                       d.removed};
}

AuthSessionDto session_to_dto(const v1::Session& s) {
  return AuthSessionDto{s.session_id, s.device_id, s.device_name, std::string(platform_name(s.platform)),
                        s.is_current};
}

boost::asio::awaitable<std::expected<std::vector<AuthDeviceDto>, AuthCmdError>> auth_list_devices(
    std::shared_ptr<AuthState> auth) {
  auto reply = co_await signed_in_call<v1::AuthService::ListDevices>(*auth, v1::ListDevicesRequest{});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<AuthDeviceDto> out;
  out.reserve(reply->devices.size());
  for (const v1::AccountDevice& device : reply->devices) out.push_back(account_device_to_dto(device));
  co_return out;
}

boost::asio::awaitable<std::expected<AuthDeviceDto, AuthCmdError>> auth_update_device_alias(
    std::shared_ptr<AuthState> auth, UpdateDeviceAliasArgs args) {
  auto reply = co_await signed_in_call<v1::AuthService::UpdateDeviceAlias>(
      *auth, v1::UpdateDeviceAliasRequest{std::move(args.device_id), std::move(args.alias)});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!reply->device) co_return std::unexpected(auth_error("internal", "UpdateDeviceAlias response missing device"));
  co_return account_device_to_dto(*reply->device);
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_remove_device(std::shared_ptr<AuthState> auth,
                                                                            RemoveDeviceArgs args) {
  auto reply = co_await signed_in_call<v1::AuthService::RemoveDevice>(
      *auth, v1::RemoveDeviceRequest{std::move(args.device_id)});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::expected<void, AuthCmdError>{};
}

boost::asio::awaitable<std::expected<std::vector<AuthSessionDto>, AuthCmdError>> auth_list_sessions(
    std::shared_ptr<AuthState> auth) {
  auto reply = co_await signed_in_call<v1::AuthService::ListSessions>(*auth, v1::ListSessionsRequest{});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<AuthSessionDto> out;
  out.reserve(reply->sessions.size());
  for (const v1::Session& session : reply->sessions) out.push_back(session_to_dto(session));
  co_return out;
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_revoke_session(std::shared_ptr<AuthState> auth,
                                                                             RevokeSessionArgs args) {
  auto reply = co_await signed_in_call<v1::AuthService::RevokeSession>(
      *auth, v1::RevokeSessionRequest{std::move(args.session_id)});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::expected<void, AuthCmdError>{};
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_revoke_all_others(std::shared_ptr<AuthState> auth) {
  auto reply =
      co_await signed_in_call<v1::AuthService::RevokeAllOtherSessions>(*auth, v1::RevokeAllOtherSessionsRequest{});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::expected<void, AuthCmdError>{};
}

}  // namespace sorvane::auth
