// Wire shapes of the account, sync, store and referral messages: the exact
// bytes that requests must produce, what replies decode to (absent against
// present-but-empty, merges, fields we do not define) and the error texts of
// replies that do not decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "kernel/proto/body.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/proto/test_hex.hpp"
#include "sorvane/v1/account_closure_service.pb.hpp"
#include "sorvane/v1/activity_tag_service.pb.hpp"
#include "sorvane/v1/app_icon_service.pb.hpp"
#include "sorvane/v1/auth_service.pb.hpp"
#include "sorvane/v1/calendar_service.pb.hpp"
#include "sorvane/v1/campaign_service.pb.hpp"
#include "sorvane/v1/catalog_service.pb.hpp"
#include "sorvane/v1/client_service.pb.hpp"
#include "sorvane/v1/commission_progress_service.pb.hpp"
#include "sorvane/v1/common.pb.hpp"
#include "sorvane/v1/data_export_service.pb.hpp"
#include "sorvane/v1/diagnostics_service.pb.hpp"
#include "sorvane/v1/encryption_service.pb.hpp"
#include "sorvane/v1/focus_service.pb.hpp"
#include "sorvane/v1/friend_service.pb.hpp"
#include "sorvane/v1/notes_service.pb.hpp"
#include "sorvane/v1/order_service.pb.hpp"
#include "sorvane/v1/referral_service.pb.hpp"
#include "sorvane/v1/safety_service.pb.hpp"
#include "sorvane/v1/toolbox_service.pb.hpp"
#include "sorvane/v1/user_service.pb.hpp"
#include "sorvane/v1/wallet_service.pb.hpp"

namespace sorvane::v1 {
namespace {

using proto::Bytes;
using proto::decode;
using proto::encode;
using proto::encoded_size;
using proto::Timestamp;
using proto::testing::hex;
using proto::testing::encoding;
using proto::testing::expect_encodings;
using proto::testing::to_hex;

// "ab" -> "61 62": the expected bytes of a text, spelled out.
std::string ascii(std::string_view text) {
  return to_hex(Bytes(text.begin(), text.end()));
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// ---- requests: exact bytes ----


const DeviceInfo kDevice{.device_id = "d", .platform = Platform::PLATFORM_DESKTOP_WINDOWS};
constexpr std::string_view kDeviceHex = "1A 05 0A 01 64 18 01";  // as field 3

TEST(Messages5Encode, SignInAndAccount) {
  std::string cjk_detail;
  std::string cjk_hex;
  for (int i = 0; i < 200; ++i) {
    cjk_detail += "\xE4\xB8\x93";
    cjk_hex += " E4 B8 93";
  }
  expect_encodings({
      encoding("login never writes field 1; begins with the password",
               LoginRequest{.password = "p", .device = kDevice, .identifier = "i"},
               cat({"12 01 70", kDeviceHex, "22 01 69"})),
      encoding("login always carries the device, even empty", LoginRequest{.device = DeviceInfo{}}, "1A 00"),
      encoding("device without a name keeps id and platform", LoginWithEmailCodeRequest{.device = kDevice},
               std::string(kDeviceHex)),
      encoding("QR poll for registration, no confirmation code",
               WechatQrPollRequest{.ticket = "t", .device = kDevice, .purpose = WechatQrPurpose::WECHAT_QR_PURPOSE_REGISTER},
               cat({"0A 01 74", kDeviceHex, "20 02"})),
      encoding("password change with empty current password", ChangePasswordRequest{.new_password = "n"}, "12 01 6E"),
      encoding("verify e-mail by token", VerifyEmailRequest{.token = "t"}, "0A 01 74"),
      encoding("verify e-mail by address and code", VerifyEmailRequest{.email = "e", .code = "c"}, "12 01 65 1A 01 63"),
      encoding("e-mail bind with a new password", StartEmailBindRequest{.email = "e", .password = "p"},
               "0A 01 65 12 01 70"),
      encoding("e-mail bind with the current password",
               StartEmailBindRequest{.email = "e", .password = "p", .current_password = true}, "0A 01 65 12 01 70 18 01"),
      encoding("bind confirmation without a current address", ConfirmEmailBindRequest{.email = "e", .code = "c"},
               "0A 01 65 12 01 63"),
      encoding("empty device alias", UpdateDeviceAliasRequest{.device_id = "d"}, "0A 01 64"),
      encoding("key version 0", GetDekByVersionRequest{}, ""),
      encoding("key version 3", GetDekByVersionRequest{.dek_version = 3}, "08 03"),
      encoding("key version -1 takes ten bytes", GetDekByVersionRequest{.dek_version = -1},
               "08 FF FF FF FF FF FF FF FF FF 01"),
      encoding("version check carries fields 2 to 5",
               CheckVersionAuthenticatedRequest{
                   .client_version = "2.0.18", .platform = 1, .client_family = 1, .channel = 1, .architecture = 1},
               cat({"0A 06", ascii("2.0.18"), "10 01 18 01 20 01 28 01"})),
      encoding("unfinished import: no field 1, 600-byte detail",
               ReportClientMigrationRequest{.detail = cjk_detail}, cat({"22 D8 04", cjk_hex})),
      encoding("diagnostic upload writes only non-empty fields",
               UploadDiagnosticBundleRequest{.request_id = "r", .bundle_sha256 = "s", .newest_log_date = "n"},
               "0A 01 72 1A 01 73 32 01 6E"),
  });
}

TEST(Messages5Encode, SyncRounds) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  expect_encodings({
      encoding("calendar: a change of defaults still takes an element; a delete has no payload",
               SyncCalendarRequest{.changes = {{.id = "a"}, {.id = "b", .deleted = true}}},
               "1A 03 0A 01 61 1A 05 0A 01 62 28 01"),
      encoding("focus snapshot without records", SyncSnapshotRequest{.time_zone = "Asia/Shanghai", .device_id = "d"},
               cat({"12 0D", ascii("Asia/Shanghai"), "32 01 64"})),
      encoding("usage record without a window title", AppUsageRecord{.id = "a", .duration_seconds = 5}, "0A 01 61 38 05"),
      encoding("toolbox without changes", SyncToolboxRequest{.device_id = "d"}, "0A 01 64"),
      encoding("toolbox cursor", SyncToolboxRequest{.device_id = "d", .since_revision = 7}, "0A 01 64 10 07"),
      encoding("toolbox lists in field order; a delete has no payload",
               SyncToolboxRequest{.todo_changes = {{.id = "a", .edited_at_ms = 1, .deleted = true}},
                                  .reminder_changes = {{.id = "b"}},
                                  .session_changes = {{.id = "c"}}},
               "1A 07 0A 01 61 10 01 18 01 22 03 0A 01 62 2A 03 0A 01 63"),
      encoding("notes pull-only round: the UUID alone", SyncNotesRequest{.device_id = uuid}, cat({"0A 24", ascii(uuid)})),
      encoding("notes tombstone has no field 4", SyncNotesRequest{.note_changes = {{.id = "a", .deleted = true}}},
               "1A 05 0A 01 61 18 01"),
      encoding("live note without ciphertext still carries the payload",
               SyncNotesRequest{.topic_changes = {{.id = "a", .edited_at_ms = 2, .payload = EncryptedBlob{.aad_hint = "h"}}}},
               "22 0A 0A 01 61 10 02 22 03 22 01 68"),
      encoding("tag tombstone without sealed content",
               SyncActivityTagsRequest{.tag_changes = {{.id = "a", .deleted = true, .order_key = 4}}},
               "1A 07 0A 01 61 18 01 28 04"),
      encoding("rule change without a tag id", SyncActivityTagsRequest{.rule_changes = {{.id = "r", .edited_at_ms = 1}}},
               "22 05 0A 01 72 18 01"),
      encoding("first export page, calendar", ExportCalendarRequest{}, ""),
      encoding("first export page, notes", ExportNotesRequest{}, ""),
      encoding("first export page, toolbox", ExportToolboxRequest{}, ""),
      encoding("first export page, activity tags", ExportActivityTagsRequest{}, ""),
      encoding("next export page", ExportActivityTagsRequest{.since_revision = 5}, "08 05"),
  });
}

TEST(Messages5Encode, ProgressLinks) {
  CommissionProgressSteps steps{.groups = {{.items = {{.name = "a", .stage = 3}, {.name = "b", .stage = 2}}}},
                                .omitted_count = 8};
  expect_encodings({
      encoding("update without display and progress", UpdateProgressLinkRequest{.link_id = "l", .expected_version = 3},
               "0A 01 6C 10 03"),
      encoding("queue shown with nobody ahead", CommissionProgressSnapshot{.commissions_ahead = 0}, "18 00"),
      encoding("queue hidden", CommissionProgressSnapshot{}, ""),
      encoding("duration shown with no minutes", CommissionProgressSnapshot{.minutes = 0}, "30 00"),
      encoding("one unnamed group; position 0 left out", CommissionProgressSnapshot{.steps = steps},
               "22 12 0A 0E 12 05 0A 01 61 10 03 12 05 0A 01 62 10 02 10 08"),
      encoding("list request", ListProgressLinksRequest{}, ""),
      encoding("display writes only the choices that are on",
               CreateProgressLinkRequest{.project_id = "p",
                                         .display = CommissionProgressDisplay{.queue = true, .duration = true},
                                         .title = "t"},
               "0A 01 70 12 04 08 01 28 01 22 01 74"),
      encoding("display with every choice off is still written",
               CreateProgressLinkRequest{.project_id = "p", .display = CommissionProgressDisplay{}}, "0A 01 70 12 00"),
  });
}

TEST(Messages5Encode, PreferencesFriendsSafetyIcons) {
  expect_encodings({
      encoding("daily summary switched off", UpdatePreferencesRequest{.notify_daily_summary = false}, "2A 00"),
      encoding("whitelist emptied still says replace",
               UpdatePreferencesRequest{.focus_app_whitelist = FocusAppWhitelistUpdate{.replace = true}}, "1A 02 08 01"),
      encoding("pinned rooms cleared", UpdatePreferencesRequest{.pinned_rooms = PinnedRooms{}}, "42 00"),
      encoding("identity groups cleared", UpdatePreferencesRequest{.app_identity_groups = AppIdentityGroups{}}, "4A 00"),
      encoding("preferences time stamp is field 100", UserPreferences{.updated_at = Timestamp{.seconds = 1}},
               "A2 06 02 08 01"),
      encoding("account switch turned off",
               UpdateAccountPreferencesRequest{.receive_community_comment_notifications = false}, "12 00"),
      encoding("app setting with an empty colour",
               UpsertAppSettingRequest{.bundle_id = "a", .allow_screenshot = true, .theme_color = ""},
               "0A 01 61 12 02 08 01 1A 00"),
      encoding("app shown again", SetAppBlacklistedRequest{.bundle_id = "a"}, "0A 01 61"),
      encoding("share current app turned off", UpdateFriendSettingsRequest{.share_current_app = false}, "1A 00"),
      encoding("inbound policy nobody", UpdateFriendSettingsRequest{.inbound_request_policy = 3}, "28 03"),
      encoding("unknown focus status, no app", PublishMyFocusStatusRequest{}, ""),
      encoding("outgoing requests", ListFriendRequestsRequest{.direction = 2}, "08 02"),
      encoding("no direction", ListFriendRequestsRequest{}, ""),
      encoding("report a user for spam",
               SafetyServiceCreateReportRequest{.target_type = 1, .target_id = "u", .category = 1},
               "08 01 12 01 75 18 01"),
      encoding("first page of blocked users", SafetyServiceListBlockedUsersRequest{}, ""),
      encoding("icon candidate without a PNG",
               SubmitAppIconCandidateRequest{.client_request_id = "c", .series_revision = 2}, "0A 01 63 20 02"),
  });
}

TEST(Messages5Encode, StoreCampaignsReferrals) {
  expect_encodings({
      encoding("SKU p1", GetSkuRequest{.id = "p1"}, "0A 02 70 31"),
      encoding("all categories", ListProductsRequest{}, ""),
      encoding("preview with only a SKU", PreviewOrderRequest{.sku_id = "s"}, "0A 01 73"),
      encoding("order: key is field 4, price field 9",
               CreateOrderRequest{.sku_id = "s", .idempotency_key = "k", .expected_final_price_cents = 990},
               "0A 01 73 22 01 6B 48 DE 07"),
      encoding("order with an offer code between key and price",
               CreateOrderRequest{
                   .sku_id = "s", .idempotency_key = "k", .offer_code = "c", .expected_final_price_cents = 990},
               "0A 01 73 22 01 6B 3A 01 63 48 DE 07"),
      encoding("first order page", ListOrdersRequest{}, ""),
      encoding("ledger page", ListTransactionsRequest{.currency_code = "X", .page_size = 20, .page_token = "t"},
               "0A 01 58 10 14 1A 01 74"),
      encoding("ledger first page", ListTransactionsRequest{.currency_code = "X"}, "0A 01 58"),
      encoding("opt-out set to false", UpdateMessagePreferencesRequest{.personalized_promotion_opt_out = false}, "08 00"),
      encoding("opt-in true, opt-out false",
               UpdateMessagePreferencesRequest{.promotion_email_opt_in = true, .service_email_opt_out = false},
               "10 01 18 00"),
      encoding("no preference given", UpdateMessagePreferencesRequest{}, ""),
      encoding("campaign c1", GetCampaignRequest{.id = "c1"}, "0A 02 63 31"),
      encoding("signup source friend", SetSignupSourceRequest{.source = 2}, "08 02"),
      encoding("signup source other", SetSignupSourceRequest{.source = 6}, "08 06"),
      encoding("referral state", GetMyReferralRequest{}, ""),
  });
}

// ---- replies: what the bytes decode to ----

struct DecodeCase {
  std::string name;
  std::string fault;  // empty when the case holds
};

template <class T>
DecodeCase decoding(std::string name, std::string_view input, const T& expected) {
  auto got = decode<T>(hex(input));
  if (!got) return {std::move(name), "failed: " + got.error().to_string()};
  if (*got != expected) {
    return {std::move(name), "read as " + to_hex(encode(*got).value()) + ", expected " + to_hex(encode(expected).value())};
  }
  return {std::move(name), ""};
}

template <class T>
DecodeCase failing(std::string name, std::string_view input, std::string_view text) {
  auto got = decode<T>(hex(input));
  if (got) return {std::move(name), "decoded as " + to_hex(encode(*got).value())};
  std::string expected = "failed to decode Protobuf message: " + std::string(text);
  if (got.error().to_string() != expected) return {std::move(name), "error was: " + got.error().to_string()};
  return {std::move(name), ""};
}

void check(std::initializer_list<DecodeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.fault, "") << c.name;
}

template <class E>
CalendarBackupEntry entry(E member) {
  CalendarBackupEntry e;
  e.value = std::move(member);
  return e;
}

TEST(Messages5Decode, AbsentAgainstPresent) {
  check({
      decoding("empty body: every field default", "", LoginResponse{}),
      decoding("alias absent", "0A 01 61", AccountDevice{.device_id = "a"}),
      decoding("alias present and empty", "42 00", AccountDevice{.alias = ""}),
      decoding("revoked_at absent", "10 03", GetDekByVersionResponse{.dek_version = 3}),
      decoding("revoked_at present and empty", "22 00", GetDekByVersionResponse{.revoked_at = Timestamp{}}),
      decoding("closure status absent", "", GetAccountClosureResponse{}),
      decoding("key version absent reads 0", "", RotateMyDekResponse{}),
      decoding("verification absent, SMS only", "10 01", GetPhoneVerificationResponse{.sms_available = true}),
      decoding("registration without field 2", "0A 01 75", RegisterResponse{.user_id = "u"}),
      decoding("diagnostic request without expiry", "0A 03 0A 01 72",
               ListPendingDiagnosticRequestsResponse{.requests = {{.request_id = "r"}}}),
      decoding("suspension without an end", "12 01 78", AccountSuspended{.user_message = "x"}),
      decoding("calendar tombstone without payload", "12 05 0A 01 61 28 01",
               SyncCalendarResponse{.updates = {{.id = "a", .deleted = true}}}),
      decoding("record version without record", "10 05", CalendarRecordVersion{.superseded_at_ms = 5}),
      decoding("empty backup entry has no member", "12 00", ReadCalendarBackupResponse{.entries = {{}}}),
      decoding("tag status without current", "10 01", ActivityTagChangeStatus{.result = 1}),
      decoding("preferences without rooms and groups", "10 3C", UserPreferences{.afk_threshold_seconds = 60}),
      decoding("preferences with empty rooms and groups", "4A 00 52 00",
               UserPreferences{.pinned_rooms = PinnedRooms{}, .app_identity_groups = AppIdentityGroups{}}),
      decoding("hidden interval still open", "0A 01 61 12 00",
               AppBlacklistInterval{.bundle_id = "a", .hidden_from = Timestamp{}}),
      decoding("auto-accepted request without request", "10 01 1A 03 0A 01 66",
               SendFriendRequestResponse{.auto_accepted = true, .friend_ = FriendView{.user_id = "f"}}),
      decoding("last page of blocked users", "0A 03 0A 01 75",
               SafetyServiceListBlockedUsersResponse{.blocked_users = {{.user_id = "u"}}}),
      decoding("blocked user without time", "0A 01 75", SafetyBlockedUserView{.user_id = "u"}),
      decoding("icon without series keeps the rest", "0A 01 61 18 3C 22 01 89",
               ResolvedAppIcon{.app_identity = "a", .max_age_seconds = 60, .pending_icon_png = {0x89}}),
      decoding("no SKU", "", GetSkuResponse{}),
      decoding("last order page", "0A 03 0A 01 6F", ListOrdersResponse{.orders = {{.id = "o"}}}),
      decoding("unpaid order", "0A 01 6F", OrderView{.id = "o"}),
      decoding("order paid at the epoch", "6A 00", OrderView{.paid_at = Timestamp{}}),
      decoding("balance without currency", "10 05", WalletBalanceView{.balance = 5}),
      decoding("balance with an empty currency", "0A 00", WalletBalanceView{.currency = CurrencyView{}}),
      decoding("no wallets", "", GetWalletResponse{}),
      decoding("no campaign", "", GetCampaignResponse{}),
      decoding("own progress of defaults", "52 00", GetMyReferralResponse{.my_progress = ReferralInvitee{}}),
      decoding("no own progress", "", GetMyReferralResponse{}),
  });
}

TEST(Messages5Decode, ValuesAndRepeats) {
  CalendarBackupEntry record_entry = entry(CalendarBackupRecord{.id = "a"});
  check({
      decoding("a repeated scalar keeps the last value", "0A 01 61 0A 01 62", RefreshResponse{.access_token = "b"}),
      decoding("a repeated message field merges", "1A 03 0A 01 61 1A 02 20 01",
               LoginResponse{.user = User{.id = "a", .email_verified = true}}),
      decoding("alias text then empty keeps the text", "42 03 0A 01 61 42 00", AccountDevice{.alias = "a"}),
      decoding("payload twice merges", "2A 02 18 02 2A 03 22 01 68",
               ServerChange{.payload = EncryptedBlob{.dek_version = 2, .aad_hint = "h"}}),
      decoding("current twice merges", "22 03 0A 01 61 22 02 10 07",
               ActivityTagChangeStatus{.current = ActivityTagServerChange{.id = "a", .revision = 7}}),
      decoding("backup entry: the later member replaces the earlier", "0A 02 08 01 12 03 0A 01 61", record_entry),
      decoding("backup entry: the same member merges", "12 03 0A 01 61 12 02 18 05",
               entry(CalendarBackupRecord{.id = "a", .revision = 5})),
      decoding("two devices in order", "0A 03 0A 01 61 0A 03 0A 01 62",
               ListDevicesResponse{.devices = {{.device_id = "a"}, {.device_id = "b"}}}),
      decoding("no devices", "", ListDevicesResponse{}),
      decoding("two benefits in order", "3A 03 0A 01 61 3A 03 0A 01 62", Sku{.benefits = {{.type = "a"}, {.type = "b"}}}),
      decoding("payment channels in order", "72 01 61 72 01 62", PreviewOrderResponse{.payment_channels = {"a", "b"}}),
      decoding("requires in order", "2A 01 61 2A 01 62", GuideRewardView{.requires_ = {"a", "b"}}),
      decoding("three rewards in order", "0A 03 0A 01 61 0A 03 0A 01 62 0A 03 0A 01 63",
               ClaimReferralRewardsResponse{.rewards = {{.reward_id = "a"}, {.reward_id = "b"}, {.reward_id = "c"}}}),
      decoding("person three levels down", "62 07 0A 05 0A 01 61 18 03",
               GetMyReferralResponse{
                   .invitees = {{.person = ReferralPerson{.user_id = "a", .avatar_version = 3}}}}),
      decoding("unnamed enum numbers pass through: platform 7", "20 07", AccountDevice{.platform = 7}),
      decoding("QR status 9", "08 09", WechatQrPollResponse{.status = 9}),
      decoding("calendar status result 7, reason 12", "0A 04 18 07 20 0C",
               SyncCalendarResponse{.statuses = {{.result = 7, .reject_reason = 12}}}),
      decoding("focus rejection reason 6", "1A 05 0A 01 65 10 06",
               SyncSnapshotResponse{.rejected = {{.client_event_id = "e", .reason = 6}}}),
      decoding("note status result 9", "10 09", ChangeStatus{.result = 9}),
      decoding("note rejection reason 12", "10 03 18 0C", ChangeStatus{.result = 3, .reject_reason = 12}),
      decoding("tag status result 4, reason 9", "10 04 18 09", ActivityTagChangeStatus{.result = 4, .reject_reason = 9}),
      decoding("gift state 9", "38 09", CampaignGift{.state = 9}),
      decoding("reward kind 7", "10 07", ReferralReward{.kind = 7}),
      decoding("guide reward amounts", "10 05 18 69", ClaimGuideRewardResponse{.reward_amount = 5, .balance_after = 105}),
      decoding("price -1 from ten bytes", "20 FF FF FF FF FF FF FF FF FF 01", Sku{.price_cents = -1}),
      decoding("amount -50", "18 CE FF FF FF FF FF FF FF FF 01", TransactionView{.amount = -50}),
      decoding("retry 2^31 reads as a negative int32", "28 80 80 80 80 08",
               RestoreRecordsDayResponse{.retry_after_seconds = std::numeric_limits<std::int32_t>::min()}),
      decoding("field 100 dispatches", "A2 06 02 08 01", UserPreferences{.updated_at = Timestamp{.seconds = 1}}),
      decoding("digest bytes are not UTF-8 checked", "52 02 FF FE", CalendarBackupRecord{.mutation_sha256 = {0xFF, 0xFE}}),
      decoding("error detail: upgrade", cat({"0A 05", ascii("2.0.0"), "20 01 28 01"}),
               UpgradeRequired{.min_version = "2.0.0", .client_family = 1, .channel = 1}),
  });
}

TEST(Messages5Decode, FieldsWeDoNotDefineAreSkipped) {
  check({
      decoding("every wire type, a group included", "48 05 49 01 02 03 04 05 06 07 08 4A 01 78 4B 08 01 4C 4D 01 02 03 04 08 01",
               LogoutResponse{.ok = true}),
      decoding("the unused field 4 of a usage record", "0A 01 61 20 05 4A 01 64", AppUsageRecord{.id = "a", .device_id = "d"}),
      decoding("a sync status list in a toolbox export", "0A 03 0A 01 61 38 05", ExportToolboxResponse{.next_revision = 5}),
      decoding("the unused field 4 of a records day", "20 01 28 1E", ExportRecordsDayResponse{.retry_after_seconds = 30}),
      decoding("a category's field 9", "0A 01 63 48 01", ProductCategory{.id = "c"}),
      decoding("a single-link reply keeps only the link", "0A 02 40 02 10 01",
               GetProgressLinkResponse{.link = CommissionProgressLink{.version = 2}}),
      decoding("a close reply with fields", "08 01 12 01 61", CloseProgressLinkResponse{}),
      decoding("an empty signup reply", "", SetSignupSourceResponse{}),
      decoding("a signup reply with fields", "08 01 12 00", SetSignupSourceResponse{}),
  });
  EXPECT_TRUE(proto::decode_empty_reply(hex("08 01 12 01 61 4B 4C")).has_value());
  EXPECT_FALSE(proto::decode_empty_reply(hex("08")).has_value()) << "a malformed body still fails";
}

// The innermost (message, field) pair comes first, then each enclosing one;
// a oneof member is named by its oneof.
TEST(Messages5Decode, FailuresNameTheFieldPath) {
  constexpr std::string_view kUtf8 = "invalid string value: data is not UTF-8 encoded";
  constexpr std::string_view kWantLen = "invalid wire type: Varint (expected LengthDelimited)";
  auto at = [](std::string_view path, std::string_view what) { return std::string(path) + std::string(what); };
  check({
      failing<RefreshResponse>("invalid UTF-8", "0A 01 FF", at("RefreshResponse.access_token: ", kUtf8)),
      failing<LogoutResponse>("wire type 7", "0F", "invalid wire type value: 7"),
      failing<AcceptFriendRequestResponse>("nested friend", "0A 03 12 01 FF",
                                           at("FriendView.display_name: AcceptFriendRequestResponse.friend: ", kUtf8)),
      failing<ListSkusResponse>("price sent length-delimited", "0A 02 22 00",
                                "Sku.price_cents: ListSkusResponse.skus: invalid wire type: LengthDelimited (expected Varint)"),
      failing<ListSkusResponse>("benefit inside SKU inside list", "0A 05 3A 03 12 01 FF",
                                at("Benefit.params_json: Sku.benefits: ListSkusResponse.skus: ", kUtf8)),
      failing<SyncCalendarResponse>("calendar status", "0A 03 12 01 FF",
                                    at("CalendarChangeStatus.id: SyncCalendarResponse.statuses: ", kUtf8)),
      failing<SyncCalendarResponse>("calendar update", "12 03 0A 01 FF",
                                    at("CalendarRecord.id: SyncCalendarResponse.updates: ", kUtf8)),
      failing<PullRecentRecordsResponse>(
          "usage record inside cloud record", "0A 04 0A 02 28 01",
          at("AppUsageRecord.started_at: CloudAppUsageRecord.record: PullRecentRecordsResponse.records: ", kWantLen)),
      failing<SyncToolboxResponse>("toolbox status", "0A 03 0A 01 FF",
                                   at("ToolboxChangeStatus.id: SyncToolboxResponse.todo_statuses: ", kUtf8)),
      failing<ReadCalendarBackupResponse>(
          "backup record inside entry", "12 04 12 02 40 01",
          at("CalendarBackupRecord.payload: CalendarBackupEntry.value: ReadCalendarBackupResponse.entries: ", kWantLen)),
      failing<GetProgressLinkResponse>("single link", "0A 02 58 01",
                                       at("CommissionProgressLink.expires_at: GetProgressLinkResponse.link: ", kWantLen)),
      failing<ListProgressLinksResponse>("link list", "0A 02 58 01",
                                         at("CommissionProgressLink.expires_at: ListProgressLinksResponse.links: ", kWantLen)),
      failing<ExportToolboxResponse>("toolbox export", "22 02 28 01",
                                     at("ToolboxServerChange.payload: ExportToolboxResponse.todo_updates: ", kWantLen)),
  });
}

}  // namespace
}  // namespace sorvane::v1
