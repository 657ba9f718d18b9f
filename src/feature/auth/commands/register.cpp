#include "feature/auth/commands/register.hpp"

#include "app/mod/lease_registry.hpp"
#include "feature/auth/account_closure/account_closure.hpp"
#include "feature/auth/code_login/code_login.hpp"
#include "feature/auth/current_user.hpp"
#include "feature/auth/devices.hpp"
#include "feature/auth/email_bind/email_bind.hpp"
#include "feature/auth/login.hpp"
#include "feature/auth/login_options/login_options.hpp"
#include "feature/auth/logout.hpp"
#include "feature/auth/password.hpp"
#include "feature/auth/phone_verification/phone_verification.hpp"
#include "feature/auth/registration.hpp"
#include "feature/auth/wechat_qr.hpp"

namespace sorvane::auth {

void register_auth(registry::Feature& f) {
  using router::app;
  using router::arg;
  using router::task;
  const auto state = router::state<AuthState>("state");

  // Sign-in and sign-out.
  f.command(task<"auth_login">(&auth_login, app(), state, arg<LoginArgs>("args")));
  f.command(task<"auth_get_me">(&auth_get_me, state));
  f.command(task<"auth_logout">(&auth_logout, app(), state));
  f.command(task<"auth_wechat_qr_create">(&auth_wechat_qr_create, state));
  f.command(task<"auth_wechat_qr_poll">(&auth_wechat_qr_poll, app(), state, arg<WechatQrPollArgs>("args")));
  f.command(task<"auth_get_login_options">(&auth_get_login_options, state));
  f.command(task<"auth_request_email_login_code">(&auth_request_email_login_code, state,
                                                  arg<RequestEmailLoginCodeArgs>("args")));
  f.command(task<"auth_request_phone_login_code">(&auth_request_phone_login_code, state,
                                                  arg<RequestPhoneLoginCodeArgs>("args")));
  f.command(task<"auth_login_with_email_code">(&auth_login_with_email_code, app(), state,
                                               arg<LoginWithEmailCodeArgs>("args")));
  f.command(task<"auth_login_with_phone_code">(&auth_login_with_phone_code, app(), state,
                                               arg<LoginWithPhoneCodeArgs>("args")));

  // Registration, verification and passwords.
  f.command(task<"auth_register">(&auth_register, state, arg<AuthRegisterArgs>("args")));
  f.command(task<"auth_verify_email">(&auth_verify_email, state, arg<VerifyArgs>("args")));
  f.command(task<"auth_resend_verification">(&auth_resend_verification, state, arg<ResendArgs>("args")));
  f.command(task<"auth_change_password">(&auth_change_password, state, arg<ChangePasswordArgs>("args")));
  f.command(task<"auth_request_password_reset">(&auth_request_password_reset, state, arg<ResendArgs>("args")));
  f.command(task<"auth_reset_password">(&auth_reset_password, state, arg<ResetPasswordArgs>("args")));

  // Devices and sessions.
  f.command(task<"auth_list_devices">(&auth_list_devices, state));
  f.command(task<"auth_update_device_alias">(&auth_update_device_alias, state, arg<UpdateDeviceAliasArgs>("args")));
  f.command(task<"auth_remove_device">(&auth_remove_device, state, arg<RemoveDeviceArgs>("args")));
  f.command(task<"auth_list_sessions">(&auth_list_sessions, state));
  f.command(task<"auth_revoke_session">(&auth_revoke_session, state, arg<RevokeSessionArgs>("args")));
  f.command(task<"auth_revoke_all_others">(&auth_revoke_all_others, state));

  // E-mail binding and the phone.
  f.command(task<"auth_start_email_bind">(&auth_start_email_bind, state, arg<StartEmailBindArgs>("args")));
  f.command(task<"auth_confirm_email_bind">(&auth_confirm_email_bind, state, arg<ConfirmEmailBindArgs>("args")));
  f.command(task<"auth_send_phone_verification_code">(&auth_send_phone_verification_code, state,
                                                      arg<SendPhoneCodeArgs>("args")));
  f.command(task<"auth_get_phone_verification">(&auth_get_phone_verification, state));
  f.command(task<"auth_verify_phone">(&auth_verify_phone, state, arg<VerifyPhoneArgs>("args")));
  f.command(task<"auth_request_phone_password_reset">(&auth_request_phone_password_reset, state,
                                                      arg<RequestPhonePasswordResetArgs>("args")));
  f.command(task<"auth_reset_password_with_phone">(&auth_reset_password_with_phone, state,
                                                   arg<ResetPasswordWithPhoneArgs>("args")));

  // Account closure.
  f.command(task<"account_closure_get">(&account_closure_get, state));
  f.command(task<"account_closure_request">(&account_closure_request, state, arg<RequestAccountClosureArgs>("args")));
  f.command(task<"account_closure_cancel">(&account_closure_cancel, state));
  f.command(task<"account_closure_clear_local_data">(&account_closure_clear_local_data, state,
                                                     router::state<session::AuthSessionLeaseRegistry>("leases"),
                                                     arg<ClearLocalAccountDataArgs>("args")));
}

}  // namespace sorvane::auth
